/*
 * Turns a failed TLS certificate check into plain text a person can judge, and lets that person's
 * decision be applied later. Recording a failure fills in the details and keeps the certificate
 * under its host. Allowing a host then succeeds only after such a record, and only when the caller
 * hands back the fingerprint of the certificate kept at that moment.
 */
#include "webview_shell/gtk/window/certificate_failures.h"

#include <cctype>

namespace quorvane::shell::gtk {
namespace {

// Takes ownership of the string and frees it, so pass only GLib-allocated text the caller owns;
// null becomes an empty string.
std::string owned_text(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Consumes the caller's reference to the time; a certificate without that date yields an empty
// string.
std::string iso_time(GDateTime* time) {
    if (!time)
        return {};
    std::string out = owned_text(g_date_time_format_iso8601(time));
    g_date_time_unref(time);
    return out;
}

std::string host_of(std::string_view uri) {
    g_autoptr(GUri) parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    return host ? host : "";
}

} // namespace

std::string certificate_reason(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> kReasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "untrusted issuer"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "unknown error"},
    };
    std::string out;
    // Several flags can be set at once, and the text follows table order: expired plus bad
    // identity gives "wrong host, expired".
    for (const auto& [flag, text] : kReasons)
        if (errors & flag)
            out += (out.empty() ? "" : ", ") + std::string(text);
    return out.empty() ? "unknown error" : out;
}

std::string certificate_fingerprint(GTlsCertificate* certificate) {
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (!der)
        return {};
    std::string hex = owned_text(g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
    g_byte_array_unref(der);
    std::string out;
    // A colon goes before every even index except 0, so "ab12" becomes "AB:12".
    for (size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0)
            out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

CertificateFailure CertificateFailures::record(std::string_view uri, GTlsCertificate* certificate,
                                               GTlsCertificateFlags errors) {
    CertificateFailure failure;
    failure.url = std::string(uri);
    failure.host = host_of(uri);
    failure.reason = certificate_reason(errors);
    failure.subject = owned_text(g_tls_certificate_get_subject_name(certificate));
    failure.issuer = owned_text(g_tls_certificate_get_issuer_name(certificate));
    failure.not_before = iso_time(g_tls_certificate_get_not_valid_before(certificate));
    failure.not_after = iso_time(g_tls_certificate_get_not_valid_after(certificate));
    failure.fingerprint = certificate_fingerprint(certificate);
    // A later failure for the same host replaces the earlier one, so a fingerprint shown before
    // that no longer matches in allow(). The reference keeps the certificate alive until then.
    if (!failure.host.empty())
        m_kept.insert_or_assign(failure.host,
                                Kept{glib::RefPtr<GTlsCertificate>::ref(certificate), failure.fingerprint});
    return failure;
}

Result<> CertificateFailures::allow(WebKitWebContext* context, std::string_view host,
                                    std::string_view fingerprint) const {
    auto it = m_kept.find(host);
    if (it == m_kept.end())
        return make_error("no certificate of " + std::string(host) + " was shown");
    // An empty fingerprint is refused outright, since a certificate without DER data is kept with
    // an empty one and would otherwise match.
    if (fingerprint.empty() || it->second.fingerprint != fingerprint)
        return make_error("the certificate of " + std::string(host) + " is not the one shown");
    webkit_web_context_allow_tls_certificate_for_host(context, it->second.certificate.get(),
                                                      std::string(host).c_str());
    return {};
}

} // namespace quorvane::shell::gtk
