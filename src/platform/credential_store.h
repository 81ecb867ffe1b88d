#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/secret_string.h"

namespace quorvane::platform {

// The three answers a credential read can give. "unavailable" is an ordinary answer (no store on
// this machine, a store that is locked and stays locked, a store that does not answer in time),
// not an exception.
enum class CredentialStatus { found, not_found, unavailable };

struct CredentialRead {
    CredentialStatus status = CredentialStatus::not_found;
    // The secret's bytes as stored, when found; whether they make a usable key is the caller's call.
    SecretString secret;
};

// The operating system's store for the shell's one credential, the master key. Calls block, but
// each is bounded in time: a store that cannot answer gives "unavailable" instead of a hang.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialRead read() = 0;
    // Creates the credential or replaces its secret. The error text says why the store refused.
    [[nodiscard]] virtual Result<> write(std::string_view secret) = 0;
    // Keeps a secret in a new item of its own beside the credential, under the same service and the
    // given user name, so that a key about to be replaced is not lost. A store that cannot do this
    // says so, and the caller then leaves the credential alone.
    [[nodiscard]] virtual Result<> keep(std::string_view username, std::string_view secret) {
        (void)username;
        (void)secret;
        return make_error("this credential store cannot keep a second item");
    }
    // Whether the last call ended because a prompt it put in front of the user (a keyring password, a
    // new keyring) was dismissed or left unanswered until its time ran out. The shell does not ask the
    // same question again while nothing has changed.
    virtual bool declined_prompt() const { return false; }
};

// How long the system store may take before its answer counts as "unavailable".
struct CredentialStoreLimits {
    // Ordinary calls to the store.
    std::chrono::milliseconds call = std::chrono::seconds(5);
    // A store that is locked asks the user for a password; that answer comes from a person.
    std::chrono::milliseconds unlock_prompt = std::chrono::seconds(30);
    // Whether a call may put a prompt in front of the user at all. Without, a locked item counts as
    // unavailable, and a write that would have to unlock or create a keyring is refused.
    bool prompts = true;
};

// The system's credential store, for the credential named master-key.quorvane.
std::unique_ptr<CredentialStore> system_credential_store(CredentialStoreLimits limits = {});

} // namespace quorvane::platform
