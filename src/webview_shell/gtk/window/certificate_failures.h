#pragma once

#include <map>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

#include "base/result.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/window.h"

namespace quorvane::shell::gtk {

// The certificates a window's loads failed on, by host: the last one for each host, kept so that the
// user's choice accepts exactly the certificate they were shown and no other.
class CertificateFailures {
public:
    // Keeps the certificate for the address's host and describes it.
    CertificateFailure record(std::string_view uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors);
    // Accepts the kept certificate of `host` in `context` when its fingerprint is `fingerprint`.
    [[nodiscard]] Result<> allow(WebKitWebContext* context, std::string_view host,
                                 std::string_view fingerprint) const;

private:
    struct Kept {
        glib::RefPtr<GTlsCertificate> certificate;
        std::string fingerprint;
    };
    std::map<std::string, Kept, std::less<>> m_kept;
};

// "expired", "untrusted issuer", ... for each flag set, joined by ", ".
std::string certificate_reason(GTlsCertificateFlags errors);
// SHA-256 of the certificate's DER bytes as "AB:CD:..."; empty when it has none.
std::string certificate_fingerprint(GTlsCertificate* certificate);

} // namespace quorvane::shell::gtk
