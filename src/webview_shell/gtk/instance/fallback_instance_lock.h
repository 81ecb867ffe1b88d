#pragma once

#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"

namespace quorvane::shell::gtk {

enum class SingleInstanceMode { SessionBus, LockFile };

// The session bus gives uniqueness through GApplication; without one, the lock file takes over.
SingleInstanceMode choose_single_instance_mode();

// One instance per user without a session bus: the first start holds an exclusive lock on a file in the
// user's runtime folder ($XDG_RUNTIME_DIR) and listens on a Unix socket beside it; a later start finds
// the lock taken, hands its arguments and working folder over through the socket once the listener is
// known to run as the same user, and ends. Without a runtime folder every start is a first start.
class FallbackInstanceLock {
public:
    enum class Outcome { Primary, HandedOver };
    struct Acquired {
        Outcome outcome;
        std::unique_ptr<FallbackInstanceLock> lock; // set for Primary
    };
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    static Acquired acquire(const std::string& identifier);
    ~FallbackInstanceLock();

    void listen(Callback on_second_instance);

private:
    FallbackInstanceLock(base::UniqueFd lock_fd, std::string socket_path);
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

    base::UniqueFd m_lock_fd;
    std::string m_socket_path;
    glib::RefPtr<GSocketService> m_service;
    glib::SignalConnection m_incoming;
    Callback m_callback;
};

} // namespace quorvane::shell::gtk
