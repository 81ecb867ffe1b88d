#pragma once

#include <memory>

#include "settings/settings_store.h"
#include "webview_shell/command_dispatcher.h"
#include "webview_shell/window.h"

namespace quorvane::app {

// Where pinned certificates are kept in the shell's own state: {"host": "AB:CD:..."}.
inline constexpr std::string_view kPinnedCertificatesKey = "pinnedCertificates";

// The main window's load of an https server failed certificate verification: a certificate the user
// pinned for that host is accepted and the load tried again; anything else shows the boot page's
// certificate view, which names the certificate and lets the user go back or trust it.
void on_certificate_failure(shell::App& app, settings::SettingsStore& state, shell::Window& window,
                            const shell::CertificateFailure& failure);

// Adds "trust_certificate" {host, fingerprint}: pins the certificate last shown for that host, accepts
// it and loads the address again. Only the boot page in the main window's top frame may ask, and only
// for the host and certificate it was shown.
void add_certificate_commands(shell::CommandDispatcher& commands,
                              std::shared_ptr<settings::SettingsStore> state);

} // namespace quorvane::app
