#include "glib_toolkit/signal_connection.h"

#include <utility>

namespace quorvane::glib {

void SignalConnection::WeakRefClear::operator()(GWeakRef* ref) const {
    g_weak_ref_clear(ref);
    delete ref;
}

SignalConnection::SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                                   GConnectFlags flags)
    : m_id(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {
    if (m_id == 0)
        return;
    m_instance.reset(new GWeakRef);
    g_weak_ref_init(m_instance.get(), instance);
}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
        disconnect();
        m_instance = std::move(other.m_instance);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void SignalConnection::disconnect() {
    if (!m_instance)
        return;
    // The strong reference keeps the instance alive while the handler is looked up and disconnected;
    // an instance that is finalized has none to give.
    if (gpointer instance = g_weak_ref_get(m_instance.get())) {
        if (g_signal_handler_is_connected(instance, m_id))
            g_signal_handler_disconnect(instance, m_id);
        g_object_unref(instance);
    }
    m_instance.reset();
    m_id = 0;
}

} // namespace quorvane::glib
