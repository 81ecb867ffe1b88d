#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell {

// A script held back for one page of a window until that page can hear it. A page hears a window event
// only once its script has registered a listener, and the loaded, painted page may still be waiting to
// run it on a busy machine; a page that talks to the shell has run its listeners' registration by the
// time its first call arrives. So the script goes to the page at its first call, once, and to no other
// document: one that commits at another address drops it. The window feeds this what its web view
// reports and evaluates what it is given back.
class HeldScript {
public:
    // Holds `script` for the page at `page_url`, replacing a script held before. Returns it at once
    // when that page is shown now and has already called.
    [[nodiscard]] std::optional<std::string> hold(std::string page_url, std::string script);
    // A new document committed at `url` (a reload of the page counts: its script runs anew).
    void committed(std::string_view url);
    // The document shown has gone with its web process; the reload that follows commits anew.
    void document_ended() { m_document_called = false; }
    // The document shown now has called the shell. Returns the held script the first time it may run.
    [[nodiscard]] std::optional<std::string> page_called();
    bool holding() const { return m_script.has_value(); }

private:
    std::optional<std::string> take_if_heard();

    std::string m_page_url;
    std::optional<std::string> m_script;
    std::string m_document_url;
    bool m_document_called = false;
};

} // namespace quorvane::shell
