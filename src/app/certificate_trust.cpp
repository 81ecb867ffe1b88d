#include "app/certificate_trust.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/main_window.h"
#include "app/supervisor.h"
#include "base/log.h"
#include "webview_shell/shell_app.h"

namespace quorvane::app {
namespace {

// What the certificate view was last shown, by host, and the hosts whose pin was accepted this run.
struct CertificateChoices {
    std::map<std::string, shell::CertificateFailure, std::less<>> shown;
    std::set<std::string, std::less<>> accepted;
};

std::shared_ptr<CertificateChoices> choices(shell::App& app) {
    auto held = app.try_state<CertificateChoices>();
    if (!held) {
        held = std::make_shared<CertificateChoices>();
        app.manage(held);
    }
    return held;
}

std::optional<std::string> pinned(settings::SettingsStore& state, std::string_view host) {
    auto pins = state.get(kPinnedCertificatesKey);
    if (!pins || !pins->is_object())
        return std::nullopt;
    auto it = pins->find(std::string(host));
    if (it == pins->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string certificate_script(const shell::CertificateFailure& failure) {
    nlohmann::ordered_json detail = {
        {"host", failure.host},
        {"reason", failure.reason},
        {"subject", failure.subject},
        {"issuer", failure.issuer},
        {"notBefore", failure.not_before},
        {"notAfter", failure.not_after},
        {"fingerprint", failure.fingerprint},
    };
    return "window.dispatchEvent(new CustomEvent('quorvane:certificate',{detail:" +
           detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))";
}

class CertificateFacility final : public shell::Facility {
public:
    explicit CertificateFacility(std::shared_ptr<settings::SettingsStore> state)
        : m_state(std::move(state)) {}
    std::string_view name() const override { return "certificate"; }

    std::optional<shell::CommandResult> invoke(shell::App& app, shell::Window& window,
                                               const shell::Invocation& call) override {
        if (call.command != "certificate.trust")
            return std::nullopt;
        return trust(app, window, call);
    }

private:
    shell::CommandResult trust(shell::App& app, shell::Window& window, const shell::Invocation& call) {
        // The engine's pages are admitted as well; only the shell's own page, where the user saw the
        // certificate, speaks for the user here.
        if (window.label() != kMainWindowLabel || !call.top_frame || call.page_url != app.context().start_url)
            return make_error("certificate.trust not allowed on this page");
        const std::string host = TRY(shell::string_arg(call.args, "host"));
        const std::string fingerprint = TRY(shell::string_arg(call.args, "fingerprint"));
        auto held = choices(app);
        auto it = held->shown.find(host);
        if (it == held->shown.end())
            return make_error("no certificate of " + host + " was shown");
        if (it->second.fingerprint.empty() || it->second.fingerprint != fingerprint)
            return make_error("the certificate of " + host + " is not the one shown");
        // Accepted first: a certificate the window no longer holds is not pinned either.
        TRY(window.allow_certificate(host, fingerprint));
        auto pins = m_state->get(kPinnedCertificatesKey).value_or(nlohmann::json::object());
        if (!pins.is_object())
            pins = nlohmann::json::object();
        pins[host] = fingerprint;
        m_state->set(std::string(kPinnedCertificatesKey), pins);
        if (auto saved = m_state->save(); !saved)
            log::warning(log::kApp,
                         "the pinned certificate is kept for this run only: " + saved.error().message);
        const std::string address = it->second.url;
        held->shown.erase(it);
        held->accepted.insert(host);
        app.post([&app, address] {
            if (auto* main = app.get_window(kMainWindowLabel))
                (void)main->navigate(address);
        });
        return nlohmann::json(nullptr);
    }

    std::shared_ptr<settings::SettingsStore> m_state;
};

} // namespace

void on_certificate_failure(shell::App& app, settings::SettingsStore& state, shell::Window& window,
                            const shell::CertificateFailure& failure) {
    auto held = choices(app);
    // A pinned certificate is accepted once a run; failing again after that it is shown, not retried.
    const auto pin = pinned(state, failure.host);
    if (pin && !failure.fingerprint.empty() && *pin == failure.fingerprint &&
        !held->accepted.contains(failure.host) &&
        window.allow_certificate(failure.host, failure.fingerprint)) {
        held->accepted.insert(failure.host);
        app.post([&app, address = failure.url] {
            if (auto* main = app.get_window(kMainWindowLabel))
                (void)main->navigate(address);
        });
        return;
    }
    held->shown.insert_or_assign(failure.host, failure);
    log::warning(log::kApp, "the certificate of " + failure.host + " is not trusted (" + failure.reason +
                                "): subject " + failure.subject + ", issuer " + failure.issuer + ", valid " +
                                failure.not_before + " to " + failure.not_after + ", SHA-256 " +
                                failure.fingerprint);
    const std::string script = certificate_script(failure);
    // Not from inside the web view's own report of the failure.
    app.post([&app, script] { show_boot_page(app, script); });
}

std::unique_ptr<shell::Facility> make_certificate_facility(std::shared_ptr<settings::SettingsStore> state) {
    return std::make_unique<CertificateFacility>(std::move(state));
}

} // namespace quorvane::app
