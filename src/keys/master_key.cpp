#include "keys/master_key.h"

#include <cstddef>

#include "base/text.h"
#include "engine/data_dir.h"
#include "engine/launcher.h"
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

} // namespace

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

void store_key_in_credentials(platform::CredentialStore& store, std::string_view key) {
    // The credential is only a second copy; the key file is what counts.
    (void)store.write(key);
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

std::optional<SecretString> obtain_master_key(const platform::Environment& env,
                                              platform::CredentialStore& store, std::ostream& err) {
    // An override is handed over exactly as it was given, spaces and all; it is only tested for
    // blankness, and nothing is stored from it.
    if (auto given = env.get_utf8(engine::kMasterKeyVariable)) {
        SecretString key(*given);
        platform::wipe_memory(given->data(), given->size());
        if (!text::is_blank(key.view()))
            return key;
    }

    const fs::path data_dir = engine::resolve_data_dir(env);
    const fs::path key_file = data_dir / kKeyFileName;

    // The key file is the primary copy; the credential follows it.
    if (auto key = read_key_file(key_file)) {
        store_key_in_credentials(store, key->view());
        return key;
    }

    // An older installation's key is taken over, and its file is left where it is.
    if (auto legacy = legacy_key_file(data_dir)) {
        if (auto key = read_key_file(*legacy)) {
            (void)write_key_file(data_dir, key_file, key->view());
            store_key_in_credentials(store, key->view());
            return key;
        }
    }

    // The key file is gone but the credential still knows the key.
    platform::CredentialRead credential = store.read();
    if (credential.status == platform::CredentialStatus::found) {
        if (auto key = trimmed_key(credential.secret.view())) {
            if (!write_key_file(data_dir, key_file, key->view()))
                err << kRecoveredKeyNotPersisted << key_file.string() << '\n';
            return key;
        }
    }

    // No key anywhere: a new one, handed over only once it is safely in the key file.
    auto key = generate_key(err);
    if (!key)
        return std::nullopt;
    if (!write_key_file(data_dir, key_file, key->view())) {
        err << kGeneratedKeyNotWritten << key_file.string() << kGeneratedKeyNotWrittenTail << '\n';
        return std::nullopt;
    }
    store_key_in_credentials(store, key->view());
    return key;
}

} // namespace quorvane::keys
