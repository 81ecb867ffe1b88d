#pragma once

// Fixtures for the key custody tests: a scoped temporary folder, file helpers, and a credential store
// held in memory that can be made unavailable.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store.h"
#include "temp_dir.h"

namespace quorvane::keys::fixtures {

namespace fs = std::filesystem;

using quorvane::test_support::TempDir;

// The file's bytes, or nothing when it is not a readable regular file.
inline std::optional<std::string> file_content(const fs::path& path) {
    if (!fs::is_regular_file(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The permission bits, as a number that a failing test prints in a readable way (0600, not bytes).
inline unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions());
}

// Makes a folder the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : m_previous(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(m_previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path m_previous;
};

// Holds one secret in memory. "Unavailable" answers every read so and refuses every write, the way a
// locked keyring or a missing Secret Service does.
class FakeCredentialStore final : public platform::CredentialStore {
public:
    bool available = true;
    bool can_keep = true;
    std::optional<std::string> secret;
    int write_attempts = 0;
    // Items kept beside the credential: user name, secret.
    std::vector<std::pair<std::string, std::string>> kept;

    platform::CredentialRead read() override {
        if (!available)
            return {platform::CredentialStatus::unavailable, {}};
        if (!secret)
            return {platform::CredentialStatus::not_found, {}};
        return {platform::CredentialStatus::found, platform::SecretString(*secret)};
    }

    Result<> write(std::string_view text) override {
        ++write_attempts;
        if (!available)
            return make_error("the credential store is locked");
        secret = std::string(text);
        return {};
    }

    Result<> keep(std::string_view username, std::string_view text) override {
        if (!available || !can_keep)
            return make_error("the credential store refused the copy");
        kept.emplace_back(username, text);
        return {};
    }
};

} // namespace quorvane::keys::fixtures
