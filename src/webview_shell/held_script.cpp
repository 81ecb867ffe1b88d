/*
 * Hands a held script out from whichever of hold and page_called completes the conditions in
 * take_if_heard, comparing addresses as exact text.
 */
#include "webview_shell/held_script.h"

#include <utility>

namespace quorvane::shell {

std::optional<std::string> HeldScript::hold(std::string page_url, std::string script) {
    m_page_url = std::move(page_url);
    m_script = std::move(script);
    return take_if_heard();
}

void HeldScript::committed(std::string_view url) {
    m_document_url = url;
    m_document_called = false;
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
    // A plain move would leave the optional engaged, so the exchange is what prevents a second
    // delivery.
    return std::exchange(m_script, std::nullopt);
}

} // namespace quorvane::shell
