#pragma once

// What a page makes through the bridge (images, menus, tray icons, listeners) belongs to the document
// that made it. A window counts its documents: a new one at every committed top-frame load and when its
// web process ends, and none once the window is gone. When a document goes, everything it held goes
// with it, so nothing of it reaches the next document. Main thread only.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webview_shell/commands.h"

namespace quorvane::shell {

class App;

// One document of one window: the window's label and the serial the window gave the document.
struct DocumentRef {
    std::string window;
    uint64_t serial = 0;
    auto operator<=>(const DocumentRef&) const = default;
};

// The document that made a call.
inline DocumentRef calling_document(const Invocation& call) {
    return DocumentRef{call.window_label, call.document};
}

// Something a document holds. The destructor undoes what it made (a tray icon leaves the panel, a menu
// bar is taken off), so freeing it is all it takes when the document goes. A subclass names its kind
// (the word in "unknown <kind> handle <n>") as `static constexpr std::string_view kKind` and returns it
// from kind().
class PageResource {
public:
    virtual ~PageResource() = default;
    virtual std::string_view kind() const = 0;
};

class PageDocuments {
public:
    PageDocuments() = default;
    PageDocuments(const PageDocuments&) = delete;
    PageDocuments& operator=(const PageDocuments&) = delete;
    // Frees what documents still hold.
    ~PageDocuments();

    // For the window: ends its current document (as gone()) and returns the serial of its next one.
    // Serials are unique for the run across windows and never 0.
    uint64_t next_document(std::string_view window);
    // The window's document is gone (its window went): frees what it held, then tells on_gone. A
    // document that is not the window's current one has nothing left; telling again does nothing.
    void gone(const DocumentRef& document);
    // Whether the document is the one its window shows now.
    bool live(const DocumentRef& document) const;

    // Keeps `resource` for the document and returns its handle: unique for the run, never 0. Fails when
    // the document is gone (an answer that comes later than its document), or with "<kind> limit
    // reached: a document may hold <cap>" when it holds `cap` of that kind already.
    [[nodiscard]] Result<uint32_t> add(const DocumentRef& document, std::shared_ptr<PageResource> resource,
                                       std::size_t cap);
    // The document's resource of T's kind with that handle; "unknown <kind> handle <n>" when there is
    // none (another kind, another document's, closed, 0).
    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> find(const DocumentRef& document, uint32_t handle) const {
        auto found = find_any(document, handle);
        if (!found || found->kind() != T::kKind)
            return make_error(unknown_handle(T::kKind, handle));
        return std::static_pointer_cast<T>(std::move(found));
    }
    // Frees one resource of any kind; "unknown resource handle <n>" when the document holds none.
    [[nodiscard]] Result<> close(const DocumentRef& document, uint32_t handle);
    // Frees one resource of T's kind; "unknown <kind> handle <n>" otherwise.
    template <class T>
    [[nodiscard]] Result<> close_kind(const DocumentRef& document, uint32_t handle) {
        TRY(find<T>(document, handle));
        return close(document, handle);
    }
    // How many resources of a kind the document holds.
    std::size_t count(const DocumentRef& document, std::string_view kind) const;

    // Hears every document that goes, after its resources were freed (for what a facility keeps per
    // document outside resources). For the application's life.
    void on_gone(std::function<void(const DocumentRef&)> callback);

    static std::string unknown_handle(std::string_view kind, uint32_t handle);

private:
    std::shared_ptr<PageResource> find_any(const DocumentRef& document, uint32_t handle) const;

    std::map<std::string, uint64_t, std::less<>> m_current; // window → its document shown now
    std::map<DocumentRef, std::map<uint32_t, std::shared_ptr<PageResource>>> m_held;
    std::vector<std::function<void(const DocumentRef&)>> m_on_gone;
    uint64_t m_last_serial = 0;
    uint32_t m_last_handle = 0;
};

// The application's one PageDocuments (managed state, made on first use).
PageDocuments& page_documents(App& app);

// Reads the handle argument `member` of a call and finds the calling document's resource of T's kind.
template <class T>
[[nodiscard]] Result<std::shared_ptr<T>> handle_arg(App& app, const Invocation& call,
                                                    std::string_view member) {
    const uint32_t handle = TRY(u32_arg(call.args, member));
    return page_documents(app).find<T>(calling_document(call), handle);
}

} // namespace quorvane::shell
