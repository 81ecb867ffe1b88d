#include "keys/master_key.h"

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "base/text.h"
#include "engine/data_dir.h"
#include "platform/files.h"
#include "platform/random.h"

namespace quorvane::keys {
namespace {

namespace fs = std::filesystem;
using platform::SecretString;

constexpr std::string_view kKeyFileName = "master.key";
constexpr std::string_view kLegacyFolderName = "Tindrel";
constexpr std::size_t kGeneratedKeyBytes = 32;
// Only the user may look into the data directory or read the key.
constexpr fs::perms kDataDirMode = fs::perms::owner_all;
constexpr fs::perms kKeyFileMode = fs::perms::owner_read | fs::perms::owner_write;

constexpr std::string_view kRecoveredKeyNotPersisted =
    "[security] could not persist the recovered master key to ";
constexpr std::string_view kGeneratedKeyNotWritten = "[security] could not write ";
constexpr std::string_view kGeneratedKeyNotWrittenTail =
    " \u2014 falling back to the engine's own key file writer";
constexpr std::string_view kNoRandomness = "[security] could not generate a master key: ";
constexpr std::string_view kUnusableKeyFileKept = "[security] could not set aside the unusable key file ";
constexpr std::string_view kUnusableKeyFileKeptTail =
    "; no new master key is made, the engine starts without one";
constexpr std::string_view kUnusableSuffix = ".unusable-";
constexpr std::string_view kReplacedCredentialPrefix = "master-key-replaced-";
// In the shell's own state: {"keyring": {"declinedFor": "<copy of the key>"}}.
constexpr std::string_view kKeyringStateKey = "keyring";
constexpr const char* kDeclinedForMember = "declinedFor";

// What is at the key file's place. "unusable" is a file that exists but gives no key (unreadable, not a
// regular file, not UTF-8): it may be the only copy of a key, so nothing may overwrite it.
struct KeyFile {
    enum class State { missing, blank, usable, unusable } state;
    std::optional<SecretString> key;
    std::string problem;
};

KeyFile inspect_key_file(const fs::path& path) {
    using enum KeyFile::State;
    auto exists = platform::path_exists(path);
    if (!exists)
        return {unusable, std::nullopt, exists.error().message};
    if (!*exists)
        return {missing, std::nullopt, {}};
    auto content = platform::read_secret_file(path);
    if (!content)
        return {unusable, std::nullopt, content.error().message};
    if (!text::is_valid_utf8(content->view()))
        return {unusable, std::nullopt, "not UTF-8 text: " + path.string()};
    if (text::is_blank(content->view()))
        return {blank, std::nullopt, {}};
    return {usable, SecretString(text::trim(content->view())), {}};
}

// Renames an unusable key file to master.key.unusable-<UTC time>, readable by the user alone, so that
// a new key can take its place. Success when there is nothing to keep.
[[nodiscard]] Result<> set_aside_if_unusable(const KeyFile& current, const fs::path& key_file) {
    if (current.state != KeyFile::State::unusable)
        return {};
    fs::path aside = key_file;
    aside += std::string(kUnusableSuffix) + utc_stamp();
    const auto moved = TRY(platform::rename_to_free_name(key_file, aside));
    // A file owned by someone else (left by a run as root) keeps its mode; it is kept all the same.
    std::error_code ignored;
    if (!fs::is_symlink(moved, ignored))
        fs::permissions(moved, kKeyFileMode, ignored);
    return {};
}

// The usable key in a text that came from outside: valid UTF-8, not blank, trimmed.
std::optional<SecretString> trimmed_key(std::string_view text) {
    if (!text::is_valid_utf8(text) || text::is_blank(text))
        return std::nullopt;
    return SecretString(text::trim(text));
}

std::optional<SecretString> generate_key(std::ostream& err) {
    auto bytes = platform::secure_random_bytes(kGeneratedKeyBytes);
    if (!bytes) {
        err << kNoRandomness << bytes.error().message << '\n';
        return std::nullopt;
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    SecretString key;
    key.reserve(2 * bytes->size());
    for (std::byte b : *bytes) {
        const auto value = std::to_integer<unsigned>(b);
        const char digits[2] = {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
        key.append(std::string_view(digits, 2));
    }
    platform::wipe_memory(bytes->data(), bytes->size());
    return key;
}

// Which copy of the key a file holds, as far as the file system tells without reading it: its size
// and the time it was last written, which every replacement of the key file changes.
std::string copy_identity(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error)
        return {};
    const auto written = fs::last_write_time(file, error);
    if (error)
        return {};
    return std::to_string(size) + ":" + std::to_string(written.time_since_epoch().count());
}

} // namespace

std::string utc_stamp() {
    // The calendar from the clock alone: no C library call that differs between systems or shares
    // state between threads.
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<SecretString> read_key_file(const fs::path& path) {
    auto content = platform::read_secret_file(path);
    if (!content)
        return std::nullopt;
    return trimmed_key(content->view());
}

bool write_key_file(const fs::path& dir, const fs::path& file, std::string_view key) {
    if (!platform::create_directories(dir, kDataDirMode))
        return false;
    SecretString content;
    content.reserve(key.size() + 1);
    content.append(key);
    content.append("\n");
    return platform::write_file_atomically(file, content.view(), kKeyFileMode).has_value();
}

MirrorOutcome store_key_in_credentials(platform::CredentialStore& store, std::string_view key,
                                       const platform::CredentialRead& held) {
    // The credential is only a second copy; the key file is what counts. A store that could not be
    // read (locked, its prompt refused) would only put the same prompt in front of the user again.
    if (held.status == platform::CredentialStatus::unavailable)
        return MirrorOutcome::not_done;
    auto refused = [&] {
        return store.declined_prompt() ? MirrorOutcome::declined : MirrorOutcome::not_done;
    };
    if (held.status == platform::CredentialStatus::found) {
        const auto current = trimmed_key(held.secret.view());
        if (current && current->view() == key)
            return MirrorOutcome::in_step;
        // Whatever it holds that is not blank may be a key some data was sealed with.
        const bool blank = text::is_valid_utf8(held.secret.view()) && text::is_blank(held.secret.view());
        if (!blank && !store.keep(std::string(kReplacedCredentialPrefix) + utc_stamp(), held.secret.view()))
            return refused();
    }
    if (!store.write(key))
        return refused();
    return MirrorOutcome::written;
}

std::optional<fs::path> legacy_key_file(const fs::path& data_dir) {
    // "a/b/" and "a/b/." name the folder "a/b", whose sibling is in "a".
    fs::path dir = data_dir;
    while (dir.has_relative_path() && (!dir.has_filename() || dir.filename() == "."))
        dir = dir.parent_path();
    if (!dir.has_relative_path())
        return std::nullopt;
    return dir.parent_path() / kLegacyFolderName / kKeyFileName;
}

SettledKey settle_master_key(const SecretString* override_key, const platform::Environment& env,
                             platform::CredentialStore& store, std::ostream& err) {
    // An override is handed over exactly as it was given, spaces and all; it is only tested for
    // blankness, and nothing is stored from it.
    if (override_key && text::is_valid_utf8(override_key->view()) && !text::is_blank(override_key->view()))
        return {SecretString(override_key->view()), std::nullopt};

    const fs::path data_dir = engine::resolve_data_dir(env);
    const fs::path key_file = data_dir / kKeyFileName;
    // The credential follows the key file; which copy of the key it follows is the file's.
    auto mirror_of = [&](const SecretString& key, std::optional<platform::CredentialRead> held = std::nullopt,
                         bool held_declined = false, const fs::path* source = nullptr) {
        return KeyMirror{SecretString(key.view()), std::move(held), held_declined,
                         copy_identity(source ? *source : key_file)};
    };

    // The key file is the primary copy; the credential follows it.
    KeyFile current = inspect_key_file(key_file);
    if (current.key) {
        auto mirror = mirror_of(*current.key);
        return {std::move(current.key), std::move(mirror)};
    }
    // Writes the key file unless an unusable one is in the way and cannot be set aside.
    auto replace_key_file = [&](std::string_view key) {
        return set_aside_if_unusable(current, key_file).has_value() &&
               write_key_file(data_dir, key_file, key);
    };

    // An older installation's key is taken over, and its file is left where it is.
    if (auto legacy = legacy_key_file(data_dir)) {
        if (auto key = read_key_file(*legacy)) {
            const bool written = replace_key_file(key->view());
            auto mirror = mirror_of(*key, std::nullopt, false, written ? &key_file : &*legacy);
            return {std::move(key), std::move(mirror)};
        }
    }

    // The key file is gone but the credential may still know the key: this is the one read that
    // comes before the engine's start, since a new key in its place would lose what the old one sealed.
    platform::CredentialRead credential = store.read();
    const bool credential_declined = store.declined_prompt();
    if (credential.status == platform::CredentialStatus::found) {
        if (auto key = trimmed_key(credential.secret.view())) {
            if (!replace_key_file(key->view()))
                err << kRecoveredKeyNotPersisted << key_file.string() << '\n';
            return {std::move(key), std::nullopt};
        }
    }

    // No key anywhere: a new one, handed over only once it is safely in the key file. A key file that
    // exists but could not be read may hold the key the engine's data is sealed with; a new key must
    // not take its place unless it is kept.
    if (auto kept = set_aside_if_unusable(current, key_file); !kept) {
        err << kUnusableKeyFileKept << key_file.string() << " (" << current.problem
            << "): " << kept.error().message << kUnusableKeyFileKeptTail << '\n';
        return {};
    }
    current.state = KeyFile::State::missing;
    auto key = generate_key(err);
    if (!key)
        return {};
    if (!write_key_file(data_dir, key_file, key->view())) {
        err << kGeneratedKeyNotWritten << key_file.string() << kGeneratedKeyNotWrittenTail << '\n';
        return {};
    }
    auto mirror = mirror_of(*key, std::move(credential), credential_declined);
    return {std::move(key), std::move(mirror)};
}

MirrorOutcome mirror_master_key(platform::CredentialStore& store, const KeyMirror& mirror) {
    if (mirror.held) {
        if (mirror.held_declined)
            return MirrorOutcome::declined;
        return store_key_in_credentials(store, mirror.key.view(), *mirror.held);
    }
    const platform::CredentialRead held = store.read();
    if (held.status == platform::CredentialStatus::unavailable && store.declined_prompt())
        return MirrorOutcome::declined;
    return store_key_in_credentials(store, mirror.key.view(), held);
}

std::optional<SecretString> obtain_master_key(const SecretString* override_key,
                                              const platform::Environment& env,
                                              platform::CredentialStore& store, std::ostream& err) {
    SettledKey settled = settle_master_key(override_key, env, store, err);
    if (settled.mirror)
        (void)mirror_master_key(store, *settled.mirror);
    return std::move(settled.key);
}

bool keyring_prompt_declined(settings::SettingsStore& state, std::string_view identity) {
    if (identity.empty())
        return false;
    const auto memory = state.get(kKeyringStateKey);
    if (!memory || !memory->is_object())
        return false;
    const auto declined = memory->find(kDeclinedForMember);
    return declined != memory->end() && declined->is_string() && declined->get<std::string>() == identity;
}

void remember_mirror_outcome(settings::SettingsStore& state, std::string_view identity,
                             MirrorOutcome outcome) {
    // A copy of the key that cannot be told apart from the next is not remembered: the prompt comes again.
    if (identity.empty())
        return;
    switch (outcome) {
    case MirrorOutcome::declined:
        if (keyring_prompt_declined(state, identity))
            return;
        state.set(std::string(kKeyringStateKey), nlohmann::json{{kDeclinedForMember, identity}});
        break;
    case MirrorOutcome::in_step:
    case MirrorOutcome::written:
        if (!state.remove(kKeyringStateKey))
            return;
        break;
    case MirrorOutcome::not_done:
        return;
    }
    (void)state.save();
}

void keep_credential_in_step(
    const KeyMirror& mirror, settings::SettingsStore& state,
    const std::function<std::unique_ptr<platform::CredentialStore>(platform::CredentialStoreLimits)>&
        make_store) {
    platform::CredentialStoreLimits limits;
    // Asked once and refused, the question is not put again for the same key: the mirror is then made
    // only where the keyring is open anyway.
    limits.prompts = !keyring_prompt_declined(state, mirror.identity);
    KeyMirror attempt{SecretString(mirror.key.view()), std::nullopt, false, mirror.identity};
    if (mirror.held && (limits.prompts || mirror.held->status != platform::CredentialStatus::unavailable)) {
        attempt.held.emplace(
            platform::CredentialRead{mirror.held->status, SecretString(mirror.held->secret.view())});
        attempt.held_declined = mirror.held_declined;
    }
    auto store = make_store(limits);
    const MirrorOutcome outcome = mirror_master_key(*store, attempt);
    // Without prompts a refusal is not the user's: it only means the keyring is still closed.
    if (!limits.prompts && outcome == MirrorOutcome::declined)
        return;
    remember_mirror_outcome(state, mirror.identity, outcome);
}

} // namespace quorvane::keys
