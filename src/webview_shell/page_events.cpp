#include "webview_shell/page_events.h"

#include <utility>
#include <vector>

#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

// A page's listener: a resource of its document that leaves the index when the document goes.
class Listener final : public PageResource {
public:
    static constexpr std::string_view kKind = "listener";
    explicit Listener(std::weak_ptr<PageEvents::Index> index) : m_index(std::move(index)) {}
    ~Listener() override {
        if (auto index = m_index.lock())
            index->listeners.erase(id);
    }
    std::string_view kind() const override { return kKind; }
    uint32_t id = 0;

private:
    std::weak_ptr<PageEvents::Index> m_index;
};

std::string dump(const nlohmann::json& value) {
    // ASCII only: the text goes into a script, where it must stay one literal whatever it holds.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

Result<> check_event_name(std::string_view name, std::string_view argument) {
    const std::string invalid = "invalid argument '" + std::string(argument) + "': ";
    if (name.empty())
        return make_error(invalid + "expected a non-empty event name");
    if (name.size() > kMaxEventNameBytes)
        return make_error(invalid + "expected an event name of at most " +
                          std::to_string(kMaxEventNameBytes) + " bytes");
    for (const char c : name)
        if (c <= ' ' || c > '~' || c == '"' || c == '\'' || c == '\\' || c == '`')
            return make_error(invalid + "expected an event name of letters, digits and punctuation");
    return {};
}

PageEvents::PageEvents(App& app) : m_app(app) {}

Result<uint32_t> PageEvents::listen(const DocumentRef& document, std::string_view name) {
    TRY(check_event_name(name));
    auto listener = std::make_shared<Listener>(m_index);
    const uint32_t id = TRY(page_documents(m_app).add(document, listener, kMaxListenersPerDocument));
    listener->id = id;
    m_index->listeners.insert_or_assign(id, Index::Entry{document, std::string(name)});
    return id;
}

Result<> PageEvents::unlisten(const DocumentRef& document, uint32_t listener) {
    return page_documents(m_app).close_kind<Listener>(document, listener);
}

std::string PageEvents::delivery_script(std::string_view name, const nlohmann::json& payload,
                                        uint32_t listener) {
    const nlohmann::json detail{{"event", name}, {"payload", payload}, {"listener", listener}};
    return "window.dispatchEvent(new CustomEvent('quorvane:event',{detail:" + dump(detail) + "}))";
}

void PageEvents::send(const Index::Entry& entry, uint32_t listener, std::string_view name,
                      const nlohmann::json& payload) {
    Window* window = m_app.get_window(entry.document.window);
    if (!window)
        return;
    // A document that has gone meanwhile hears nothing; its listeners go with it.
    (void)window->eval_in_document(entry.document.serial, delivery_script(name, payload, listener));
}

void PageEvents::emit(std::string_view name, const nlohmann::json& payload,
                      std::optional<std::string_view> target_window,
                      const std::optional<DocumentRef>& source) {
    // Copied first: a delivery or a subscriber may add or remove listeners.
    std::vector<std::pair<uint32_t, Index::Entry>> hearing;
    for (const auto& [id, entry] : m_index->listeners)
        if (entry.name == name && (!target_window || entry.document.window == *target_window))
            hearing.emplace_back(id, entry);
    for (const auto& [id, entry] : hearing)
        send(entry, id, name, payload);
    std::vector<Subscriber> subscribers;
    for (const auto& [id, subscriber] : m_subscribers)
        if (subscriber.first == name)
            subscribers.push_back(subscriber.second);
    for (const auto& subscriber : subscribers)
        subscriber(payload, source);
}

void PageEvents::deliver(const DocumentRef& document, std::string_view name, const nlohmann::json& payload) {
    std::vector<std::pair<uint32_t, Index::Entry>> hearing;
    for (const auto& [id, entry] : m_index->listeners)
        if (entry.name == name && entry.document == document)
            hearing.emplace_back(id, entry);
    for (const auto& [id, entry] : hearing)
        send(entry, id, name, payload);
}

uint64_t PageEvents::subscribe(std::string name, Subscriber fn) {
    const uint64_t id = ++m_last_subscriber;
    m_subscribers.emplace(id, std::make_pair(std::move(name), std::move(fn)));
    return id;
}

void PageEvents::unsubscribe(uint64_t id) {
    m_subscribers.erase(id);
}

PageEvents& page_events(App& app) {
    if (auto state = app.try_state<PageEvents>())
        return *state;
    app.manage(std::make_shared<PageEvents>(app));
    return *app.try_state<PageEvents>();
}

} // namespace quorvane::shell
