#pragma once

#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/secret_string.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

namespace quorvane::keys {

// Settles the engine's master key for one launch: the override in the environment, else the key file
// in the data directory, else the legacy key file beside it, else the credential store, else a newly
// generated key. Keeps the key file and the credential in step along the way. None when no key could
// be obtained or kept (the engine then provides its own). Warnings go to `err`; the key itself is
// never written there.
std::optional<platform::SecretString> obtain_master_key(const platform::Environment& env,
                                                        platform::CredentialStore& store, std::ostream& err);

// The key in a key file: the whole file as UTF-8, trimmed. None when the file is missing, unreadable,
// not UTF-8 or blank.
std::optional<platform::SecretString> read_key_file(const std::filesystem::path& path);

// Writes the key followed by a line feed to `file` in `dir`, creating `dir` and its missing parents
// (readable by the user alone) first. The file is readable by the user alone and is replaced
// atomically: a failed write leaves the previous key file as it was. True when the key is on disk.
[[nodiscard]] bool write_key_file(const std::filesystem::path& dir, const std::filesystem::path& file,
                                  std::string_view key);

// Puts the key into the credential store; a store that is unavailable or refuses is ignored.
void store_key_in_credentials(platform::CredentialStore& store, std::string_view key);

// Where an older installation kept its key: the folder "Tindrel" beside the data directory. None
// when the data directory has no parent (a root folder). A data directory that is a single relative
// name has the working directory as its parent, so its sibling is the relative folder "Tindrel".
std::optional<std::filesystem::path> legacy_key_file(const std::filesystem::path& data_dir);

} // namespace quorvane::keys
