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
// missing Secret Service does. A "locked" store puts a prompt in front of the user at each call, when
// prompts are allowed, which the user answers as `user_unlocks` says; without prompts it is unavailable.
class FakeCredentialStore final : public platform::CredentialStore {
public:
    bool available = true;
    bool can_keep = true;
    bool locked = false;
    bool user_unlocks = true;
    bool prompts = true;
    std::optional<std::string> secret;
    int reads = 0;
    int write_attempts = 0;
    int prompts_shown = 0;
    // Items kept beside the credential: user name, secret.
    std::vector<std::pair<std::string, std::string>> kept;

    platform::CredentialRead read() override {
        ++reads;
        if (!open())
            return {platform::CredentialStatus::unavailable, {}};
        if (!secret)
            return {platform::CredentialStatus::not_found, {}};
        return {platform::CredentialStatus::found, platform::SecretString(*secret)};
    }

    Result<> write(std::string_view text) override {
        ++write_attempts;
        if (!open())
            return make_error("the credential store is locked");
        secret = std::string(text);
        return {};
    }

    Result<> keep(std::string_view username, std::string_view text) override {
        if (!open() || !can_keep)
            return make_error("the credential store refused the copy");
        kept.emplace_back(username, text);
        return {};
    }

    bool declined_prompt() const override { return m_declined; }

private:
    bool open() {
        m_declined = false;
        if (!available)
            return false;
        if (locked && prompts) {
            ++prompts_shown;
            locked = !user_unlocks;
            m_declined = locked;
        }
        return !locked;
    }
    bool m_declined = false;
};

} // namespace quorvane::test_support
