/*
 * Releases held scripts only to a document whose address fits and which has already called. Every
 * event that could complete those conditions ends in take_if_heard, which empties what it returns.
 */
#include "webview_shell/held_script.h"

#include <utility>

#include "webview_shell/permissions.h"

namespace quorvane::shell {

std::optional<std::string> HeldScript::hold(std::string page_url, std::string script) {
    m_page_url = std::move(page_url);
    m_script = std::move(script);
    return take_if_heard();
}

void HeldScript::committed(std::string_view url) {
    m_document_url = url;
    m_document_called = false;
    // A reload at the same address keeps the script, which then waits for the new document's first
    // call.
    if (m_script && m_document_url != m_page_url)
        m_script.reset();
}

std::optional<std::string> HeldScript::page_called() {
    m_document_called = true;
    return take_if_heard();
}

std::optional<std::string> HeldScript::take_if_heard() {
    if (!m_script || !m_document_called || m_document_url != m_page_url)
        return std::nullopt;
    // Exchanging leaves the optional disengaged; a plain move would leave it holding a moved-from
    // string.
    return std::exchange(m_script, std::nullopt);
}

std::vector<std::string> ServerPageScripts::take_if_heard(std::string_view document_url, bool document_called,
                                                          std::string_view server_address) {
    // Scripts stay queued on either early return, so a later call can still release them.
    if (m_scripts.empty() || !document_called)
        return {};
    if (!same_origin(document_url, server_address))
        return {};
    return std::exchange(m_scripts, {});
}

} // namespace quorvane::shell
