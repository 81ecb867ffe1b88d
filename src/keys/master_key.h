#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/secret_string.h"

namespace quorvane::keys {

// Settles the engine's master key for one launch: the override (taken from the environment at start),
// else the key file in the data directory, else the legacy key file beside it, else the credential
// store, else a newly generated key. Keeps the key file and the credential in step along the way
// without ever destroying a key: a key file that cannot be used is renamed aside before another takes
// its place, and a different key in the credential is kept in an item of its own before it is
// replaced. None when no key could be obtained or kept (the engine then provides its own). Warnings go
// to `err`; the key itself is never written there. `env` locates the data directory.
std::optional<platform::SecretString> obtain_master_key(const platform::SecretString* override_key,
                                                        const platform::Environment& env,
                                                        platform::CredentialStore& store, std::ostream& err);

// The key in a key file: the whole file as UTF-8, trimmed. None when the file is missing, unreadable,
// not UTF-8 or blank.
std::optional<platform::SecretString> read_key_file(const std::filesystem::path& path);

// Writes the key followed by a line feed to `file` in `dir`, creating `dir` and its missing parents
// (readable by the user alone) first. The file is readable by the user alone and is replaced
// atomically: a failed write leaves the previous key file as it was. True when the key is on disk.
[[nodiscard]] bool write_key_file(const std::filesystem::path& dir, const std::filesystem::path& file,
                                  std::string_view key);

// Makes the credential hold the key, given what it held when it was read: written only when it is
// missing or holds another key, and another non-blank key is first kept in an item named
// master-key-replaced-<UTC time>; when that fails the credential is left as it is. A store that was
// unavailable is not asked again. Failures are silent: the key file is the primary copy.
void store_key_in_credentials(platform::CredentialStore& store, std::string_view key,
                              const platform::CredentialRead& held);

// The time as the names of kept copies carry it: 20261214T180512Z.
std::string utc_stamp();

// Where an older installation kept its key: the folder "Tindrel" beside the data directory. None
// when the data directory has no parent (a root folder). A data directory that is a single relative
// name has the working directory as its parent, so its sibling is the relative folder "Tindrel".
std::optional<std::filesystem::path> legacy_key_file(const std::filesystem::path& data_dir);

} // namespace quorvane::keys
