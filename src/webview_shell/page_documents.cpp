/*
 * Keeps, for each window, the serial of its current document and, for each document, the resources
 * it holds under numeric handles. next_document() starts a document and ends the previous one
 * through gone(), which first makes it no longer live, then frees its resources, then tells the
 * callbacks. Resource destructors and callbacks may call back in here, so entries leave the maps
 * before either of them runs.
 */
#include "webview_shell/page_documents.h"

#include <utility>

#include "webview_shell/shell_app.h"

namespace quorvane::shell {

PageDocuments::~PageDocuments() {
    // Freed here rather than by the map's own destructor, so that a resource whose destructor asks this
    // object something finds it whole.
    auto held = std::exchange(m_held, {});
    // m_held is empty by now, so a destructor that asks finds nothing held. The on_gone callbacks
    // are not told of this.
    held.clear();
}

uint64_t PageDocuments::next_document(std::string_view window) {
    auto it = m_current.find(window);
    // The DocumentRef is a copy, since gone() erases the entry `it` points to. Until the new
    // serial is stored the window has no live document, so add() fails for it during the teardown.
    if (it != m_current.end())
        gone(DocumentRef{std::string(window), it->second});
    const uint64_t serial = ++m_last_serial;
    m_current.insert_or_assign(std::string(window), serial);
    return serial;
}

void PageDocuments::gone(const DocumentRef& document) {
    auto current = m_current.find(document.window);
    const bool was_current = current != m_current.end() && current->second == document.serial;
    if (was_current)
        m_current.erase(current);
    auto held = m_held.find(document);
    // Makes a second call for the same document silent: it is neither current nor holding
    // anything, so no callback hears of it twice.
    if (held == m_held.end() && !was_current)
        return;
    if (held != m_held.end()) {
        // Taken out first: a resource's destructor may call back (a listener leaves its index).
        auto resources = std::move(held->second);
        m_held.erase(held);
        resources.clear();
    }
    // Copied: a callback may register another.
    const auto callbacks = m_on_gone;
    for (const auto& callback : callbacks)
        callback(document);
}

bool PageDocuments::live(const DocumentRef& document) const {
    auto it = m_current.find(document.window);
    return it != m_current.end() && it->second == document.serial;
}

Result<uint32_t> PageDocuments::add(const DocumentRef& document, std::shared_ptr<PageResource> resource,
                                    std::size_t cap) {
    if (!resource)
        return make_error("no resource to keep");
    if (!live(document))
        return make_error("the calling document is gone");
    // The cap is per kind: holding many of one kind leaves the room for another untouched.
    if (count(document, resource->kind()) >= cap)
        return make_error(std::string(resource->kind()) + " limit reached: a document may hold " +
                          std::to_string(cap));
    // Refuses rather than wrapping round to 0, which would hand out old handles again.
    if (m_last_handle == UINT32_MAX)
        return make_error("no handles left for this run");
    const uint32_t handle = ++m_last_handle;
    // operator[] may create the document's entry, so it comes after every check and a refused
    // add() leaves none behind.
    m_held[document].emplace(handle, std::move(resource));
    return handle;
}

std::shared_ptr<PageResource> PageDocuments::find_any(const DocumentRef& document, uint32_t handle) const {
    auto held = m_held.find(document);
    if (held == m_held.end())
        return nullptr;
    auto it = held->second.find(handle);
    return it == held->second.end() ? nullptr : it->second;
}

Result<> PageDocuments::close(const DocumentRef& document, uint32_t handle) {
    auto held = m_held.find(document);
    if (held == m_held.end() || !held->second.contains(handle))
        return make_error(unknown_handle("resource", handle));
    // Out of the map before its destructor runs, for the same reason as in gone().
    auto resource = std::move(held->second.at(handle));
    // Erases the emptied slot, and then the document's entry if that was its last resource.
    held->second.erase(handle);
    if (held->second.empty())
        m_held.erase(held);
    // The destructor runs here only if nobody else still holds the pointer, such as a caller of
    // find().
    resource.reset();
    return {};
}

std::size_t PageDocuments::count(const DocumentRef& document, std::string_view kind) const {
    auto held = m_held.find(document);
    if (held == m_held.end())
        return 0;
    std::size_t n = 0;
    for (const auto& [handle, resource] : held->second)
        if (resource->kind() == kind)
            ++n;
    return n;
}

void PageDocuments::on_gone(std::function<void(const DocumentRef&)> callback) {
    m_on_gone.push_back(std::move(callback));
}

std::string PageDocuments::unknown_handle(std::string_view kind, uint32_t handle) {
    return "unknown " + std::string(kind) + " handle " + std::to_string(handle);
}

PageDocuments& page_documents(App& app) {
    if (auto state = app.try_state<PageDocuments>())
        return *state;
    app.manage(std::make_shared<PageDocuments>());
    return *app.try_state<PageDocuments>();
}

} // namespace quorvane::shell
