#pragma once

// A credential store held in memory that can be made unavailable, in place of the desktop's Secret Service.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace quorvane::test_support {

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

} // namespace quorvane::test_support
