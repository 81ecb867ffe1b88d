#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/secret_string.h"
#include "settings/settings_store.h"

namespace quorvane::keys {

// What the credential store should be brought to once the engine has its key. The Secret Service may
// keep its caller waiting for as long as a keyring prompt stays up, so this is done in the background,
// never on the way to the engine's start.
struct KeyMirror {
    platform::SecretString key;
    // The credential as it was read on the way to the key, when it was; otherwise it is read when the
    // mirror is made.
    std::optional<platform::CredentialRead> held;
    // That read ended with a prompt the user refused.
    bool held_declined = false;
    // Which copy of the key this is (the key file's size and time of change, as text): a prompt the
    // user refused is remembered for it, and a new key file asks again.
    std::string identity;
};

struct SettledKey {
    // The key to hand to the engine; none when no key could be obtained or kept (the engine then
    // provides its own).
    std::optional<platform::SecretString> key;
    // What is left to do for the credential; none when nothing is to be stored (an override, a key
    // that the credential gave, no key).
    std::optional<KeyMirror> mirror;
};

// Settles the engine's master key for one launch: the override (taken from the environment at start),
// else the key file in the data directory, else the legacy key file beside it, else the credential
// store, else a newly generated key. The key file is kept in step along the way without ever
// destroying a key: a key file that cannot be used is renamed aside before another takes its place.
// The credential store is read only when neither key file gives a key, and never written: that is
// left to mirror_master_key. Warnings go to `err`; the key itself is never written there. `env`
// locates the data directory.
SettledKey settle_master_key(const platform::SecretString* override_key, const platform::Environment& env,
                             platform::CredentialStore& store, std::ostream& err);

// How bringing the credential in step with the key went.
enum class MirrorOutcome {
    in_step,  // it held the key already
    written,  // it holds the key now
    declined, // a prompt it needed (unlocking, a new keyring) was dismissed or left unanswered
    not_done, // the store is unavailable, or refused for another reason
};

// Makes the credential hold the key, reading it first unless the settle step did. A different key in
// the credential is first kept in an item of its own (see store_key_in_credentials). Blocks on the
// store: run it off the main thread.
MirrorOutcome mirror_master_key(platform::CredentialStore& store, const KeyMirror& mirror);

// Both steps in a row, for callers that can wait for the store.
std::optional<platform::SecretString> obtain_master_key(const platform::SecretString* override_key,
                                                        const platform::Environment& env,
                                                        platform::CredentialStore& store, std::ostream& err);

// Whether the user refused a keyring prompt for this copy of the key (KeyMirror::identity) in an
// earlier run, as the shell's own state remembers it. The mirror is then made only where no prompt is
// needed.
bool keyring_prompt_declined(settings::SettingsStore& state, std::string_view identity);

// Remembers a refused prompt for the copy of the key, and forgets it once the credential holds the key.
// Saves the state; a failed save is silent (the prompt may then come again at the next start).
void remember_mirror_outcome(settings::SettingsStore& state, std::string_view identity,
                             MirrorOutcome outcome);

// The background work of one launch: the mirror with a store that may prompt unless the user refused
// that for this key before, and the outcome remembered. `make_store` opens the system's store with the
// given limits. Blocks: run it on a thread of its own.
void keep_credential_in_step(
    const KeyMirror& mirror, settings::SettingsStore& state,
    const std::function<std::unique_ptr<platform::CredentialStore>(platform::CredentialStoreLimits)>&
        make_store);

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
// unavailable is not asked again. Failures only show in the outcome: the key file is the primary copy.
MirrorOutcome store_key_in_credentials(platform::CredentialStore& store, std::string_view key,
                                       const platform::CredentialRead& held);

// The time as the names of kept copies carry it: 20261214T180512Z.
std::string utc_stamp();

// Where an older installation kept its key: the folder "Tindrel" beside the data directory. None
// when the data directory has no parent (a root folder). A data directory that is a single relative
// name has the working directory as its parent, so its sibling is the relative folder "Tindrel".
std::optional<std::filesystem::path> legacy_key_file(const std::filesystem::path& data_dir);

} // namespace quorvane::keys
