#include "platform/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "platform/win32.h"

// The credential is a generic credential in the Credential Manager: target "master-key.quorvane", user
// "master-key", enterprise persistence (it roams with the user's profile), and as its secret the key
// text in UTF-16 little-endian without a terminating zero. A key kept aside before a replacement is a
// credential of the same kind beside it: target "<user>.quorvane" for its own user name
// ("master-key-replaced-<UTC time>"), so Credential Manager lists the two next to each other.

namespace quorvane::platform {
namespace {

constexpr wchar_t kTarget[] = L"master-key.quorvane";
constexpr wchar_t kUserName[] = L"master-key";
constexpr wchar_t kComment[] = L"Quorvane Desktop: the mail engine's master key";
constexpr wchar_t kKeptComment[] = L"Quorvane Desktop: a master key kept aside when it was replaced";
constexpr wchar_t kServiceSuffix[] = L".quorvane";

class CredentialManagerStore final : public CredentialStore {
public:
    // The Credential Manager answers from the user's own logon session and never asks the user
    // anything, so its calls need no deadline of ours.
    CredentialRead read() override {
        PCREDENTIALW credential = nullptr;
        if (!::CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
            // ERROR_NO_SUCH_LOGON_SESSION and the like mean there is no store to ask.
            if (::GetLastError() == ERROR_NOT_FOUND)
                return {CredentialStatus::not_found, {}};
            return {CredentialStatus::unavailable, {}};
        }
        CredentialRead result{CredentialStatus::not_found, {}};
        const DWORD size = credential->CredentialBlobSize;
        // An odd number of bytes, or text that is not valid UTF-16, holds no key.
        if (size % 2 == 0) {
            win32::WipedWide wide;
            wide.text.resize(size / 2);
            for (DWORD i = 0; i < size / 2; ++i)
                wide.text[i] = static_cast<wchar_t>(credential->CredentialBlob[2 * i] |
                                                    (credential->CredentialBlob[2 * i + 1] << 8));
            if (auto utf8 = win32::to_utf8(wide.text)) {
                result = {CredentialStatus::found, SecretString(*utf8)};
                wipe_memory(utf8->data(), utf8->size());
            }
        }
        wipe_memory(credential->CredentialBlob, size);
        ::CredFree(credential);
        return result;
    }

    Result<> write(std::string_view secret) override {
        return write_generic(kTarget, kUserName, kComment, secret, "credential");
    }

    Result<> keep(std::string_view username, std::string_view secret) override {
        auto user = win32::to_wide(username);
        if (!user || user->empty() || user->find(L'\0') != std::wstring::npos)
            return make_error("not a user name for a credential");
        const std::wstring target = *user + kServiceSuffix;
        if (target == kTarget)
            return make_error("a kept key cannot take the credential's own name");
        // CredWriteW would replace a credential of the same name; one kept earlier stays as it is.
        PCREDENTIALW existing = nullptr;
        if (::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &existing)) {
            ::CredFree(existing);
            return make_error("a kept key of that name is already in the Credential Manager");
        }
        return write_generic(target.c_str(), user->c_str(), kKeptComment, secret, "copy");
    }

private:
    static Result<> write_generic(const wchar_t* target, const wchar_t* user, const wchar_t* comment,
                                  std::string_view secret, std::string_view what) {
        auto wide = win32::to_wide(secret);
        if (!wide)
            return make_error("the key is not valid UTF-8 text");
        win32::WipedWide owned{std::move(*wide)};
        std::vector<BYTE> blob;
        blob.reserve(owned.text.size() * 2);
        for (wchar_t c : owned.text) {
            blob.push_back(static_cast<BYTE>(c & 0xFF));
            blob.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
        }
        struct BlobWiper {
            std::vector<BYTE>& blob;
            ~BlobWiper() { wipe_memory(blob.data(), blob.size()); }
        } wiper{blob};
        if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
            return make_error("the key is too long for the Credential Manager");

        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target);
        credential.UserName = const_cast<wchar_t*>(user);
        credential.Comment = const_cast<wchar_t*>(comment);
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.data();
        // CredWriteW creates the credential or replaces the one with the same target and type.
        if (!::CredWriteW(&credential, 0))
            return make_error("the Credential Manager refused the " + std::string(what) + ": " +
                              win32::error_text(::GetLastError()));
        return {};
    }
};

} // namespace

std::unique_ptr<CredentialStore> system_credential_store(CredentialStoreLimits) {
    return std::make_unique<CredentialManagerStore>();
}

} // namespace quorvane::platform
