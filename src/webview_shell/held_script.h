#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Scripts held for the pages of the server in effect, which may not be shown yet (the boot page still is,
// or a page of another origin): each runs once, oldest first, in the first document of the server's
// origin that has called the shell, as a page that has called has registered its listeners.
class ServerPageScripts {
public:
    void hold(std::string script) { m_scripts.push_back(std::move(script)); }
    // Given the document shown (the address it committed at, whether it has called the shell) and the
    // server's address: the held scripts that may run in it now, which are held no longer.
    [[nodiscard]] std::vector<std::string> take_if_heard(std::string_view document_url, bool document_called,
                                                         std::string_view server_address);
    bool holding() const { return !m_scripts.empty(); }

private:
    std::vector<std::string> m_scripts;
};

} // namespace quorvane::shell
