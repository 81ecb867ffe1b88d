#pragma once

// A signal handler connected for as long as its owner lives: the owner keeps a SignalConnection as a
// member, and destroying it disconnects the handler before the object the handler's data points at
// goes.

#include <glib-object.h>
#include <memory>

namespace quorvane::glib {

// Move-only. It holds its instance by a weak reference: it neither keeps the instance alive nor
// touches it once it has been finalized (a widget destroyed before its owner, say), when the handler
// went with it.
class SignalConnection {
public:
    SignalConnection() = default;
    // Connects `handler` to `signal` of `instance` (a GObject) with `data`, as g_signal_connect_data
    // does without a destroy notification.
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                     GConnectFlags flags = static_cast<GConnectFlags>(0));
    SignalConnection(SignalConnection&& other) noexcept = default;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    // Disconnects now; nothing happens for a connection that is empty, already disconnected or whose
    // instance has gone.
    void disconnect();
    explicit operator bool() const { return m_instance != nullptr; }

private:
    struct WeakRefClear {
        void operator()(GWeakRef* ref) const;
    };

    // On the heap, as a weak reference must not move once the instance has registered it.
    std::unique_ptr<GWeakRef, WeakRefClear> m_instance;
    gulong m_id = 0;
};

} // namespace quorvane::glib
