#pragma once

// Events for pages and for the shell's own code. A page listens through the bridge; each listener is a
// resource of its document (kind "listener"), so it ends with the document. A page hears every event as
// one DOM event in the top frame of its document, and never in the next document:
//   window.dispatchEvent(new CustomEvent('quorvane:event', {detail: {event, payload, listener}}))
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webview_shell/page_documents.h"

namespace quorvane::shell {

class App;
class Window;

// Bounds on what pages may ask for; past one of them a clear error.
inline constexpr std::size_t kMaxListenersPerDocument = 256;
inline constexpr std::size_t kMaxEventNameBytes = 128;
inline constexpr std::size_t kMaxEventPayloadBytes = 1024 * 1024;

// The name of an event pages may listen to or emit: not empty, at most kMaxEventNameBytes, printable
// ASCII without spaces or quotes. Errors name the argument.
[[nodiscard]] Result<> check_event_name(std::string_view name, std::string_view argument = "event");

class PageEvents {
public:
    using Subscriber =
        std::function<void(const nlohmann::json& payload, const std::optional<DocumentRef>& source)>;

    explicit PageEvents(App& app);
    PageEvents(const PageEvents&) = delete;
    PageEvents& operator=(const PageEvents&) = delete;

    // A listener of the document for `name`; its id is a handle of the document (find<> kind
    // "listener", closable with PageDocuments::close). "listener limit reached: a document may hold
    // <N>" past kMaxListenersPerDocument.
    [[nodiscard]] Result<uint32_t> listen(const DocumentRef& document, std::string_view name);
    // "unknown listener handle <n>" when the document has no such listener.
    [[nodiscard]] Result<> unlisten(const DocumentRef& document, uint32_t listener);

    // To every listener of `name` in the documents of `target_window` (all windows when unset), and to
    // the C++ subscribers of `name`, who also hear which document emitted it (none: the shell did).
    void emit(std::string_view name, const nlohmann::json& payload,
              std::optional<std::string_view> target_window = std::nullopt,
              const std::optional<DocumentRef>& source = std::nullopt);
    // To the listeners of `name` in one document only (the owner of a clicked menu item, say); nothing
    // when it is gone. Subscribers do not hear it.
    void deliver(const DocumentRef& document, std::string_view name, const nlohmann::json& payload);

    // C++ code hearing events of `name` (emitted by pages or the shell) for the application's life, or
    // until unsubscribed with the returned id.
    uint64_t subscribe(std::string name, Subscriber fn);
    void unsubscribe(uint64_t id);

    // The script that hands one event to one listener of a page.
    static std::string delivery_script(std::string_view name, const nlohmann::json& payload,
                                       uint32_t listener);

    // Shared with the listener resources, which leave it when their document goes.
    struct Index {
        struct Entry {
            DocumentRef document;
            std::string name;
        };
        std::map<uint32_t, Entry> listeners; // by id, so listeners hear in the order they were made
    };

private:
    void send(const Index::Entry& entry, uint32_t listener, std::string_view name,
              const nlohmann::json& payload);

    App& m_app;
    std::shared_ptr<Index> m_index = std::make_shared<Index>();
    std::map<uint64_t, std::pair<std::string, Subscriber>> m_subscribers;
    uint64_t m_last_subscriber = 0;
};

// The application's one PageEvents (managed state, made on first use).
PageEvents& page_events(App& app);

} // namespace quorvane::shell
