#include "app/certificate_trust.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/main_window.h"
#include "app/supervisor.h"
#include "base/log.h"
#include "base/worker_pool.h"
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

// The user's choice on the certificate view, for the certificate the view was shown.
shell::CommandResult trust_certificate(shell::App& app, const std::shared_ptr<settings::SettingsStore>& state,
                                       const shell::Invocation& call) {
    // The engine's pages are admitted as well; only the shell's own page, where the user saw the
    // certificate, speaks for the user here.
    if (call.window_label != kMainWindowLabel || !call.top_frame || call.page_url != app.context().start_url)
        return make_error("command trust_certificate not allowed on this page");
    shell::Window* window = app.get_window(kMainWindowLabel);
    if (!window)
        return make_error("the main window is gone");
    const std::string host = TRY(shell::string_arg(call.args, "host"));
    const std::string fingerprint = TRY(shell::string_arg(call.args, "fingerprint"));
    auto held = choices(app);
    auto it = held->shown.find(host);
    if (it == held->shown.end())
        return make_error("no certificate of " + host + " was shown");
    if (it->second.fingerprint.empty() || it->second.fingerprint != fingerprint)
        return make_error("the certificate of " + host + " is not the one shown");
    // Accepted first: a certificate the window no longer holds is not pinned either.
    TRY(window->allow_certificate(host, fingerprint));
    auto pins = state->get(kPinnedCertificatesKey).value_or(nlohmann::json::object());
    if (!pins.is_object())
        pins = nlohmann::json::object();
    pins[host] = fingerprint;
    state->set(std::string(kPinnedCertificatesKey), pins);
    // Written on a worker: the file is replaced whole, and the pin holds for this run either way.
    app.workers().post([state] {
        if (auto saved = state->save(); !saved)
            log::warning(log::kApp,
                         "the pinned certificate is kept for this run only: " + saved.error().message);
    });
    const std::string address = it->second.url;
    held->shown.erase(it);
    held->accepted.insert(host);
    app.post([&app, address] {
        if (auto* main = app.get_window(kMainWindowLabel))
            (void)main->navigate(address);
    });
    return nlohmann::json(nullptr);
}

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

void add_certificate_commands(shell::CommandDispatcher& commands,
                              std::shared_ptr<settings::SettingsStore> state) {
    commands.add_with_caller("trust_certificate", [state](shell::App& app, const shell::Invocation& call) {
        return trust_certificate(app, state, call);
    });
}

} // namespace quorvane::app
