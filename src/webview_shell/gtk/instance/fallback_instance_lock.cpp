/*
 * Settles which start is the first when there is no session bus, using an exclusive lock on a file
 * and a Unix socket beside it. acquire tries the lock: the start that gets it is Primary and opens
 * the socket with listen, while one that finds it taken sends its working folder and program name
 * there. on_incoming collects those bytes asynchronously, splits them at the NULs and runs the
 * callback. Both ends compare the other's user id with their own before using the connection. Only
 * the lock decides who is first; the socket just carries the message, so only a lock holder
 * creates or removes it.
 */
#include "webview_shell/gtk/instance/fallback_instance_lock.h"

#include <cstring>
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/guarded.h"

namespace quorvane::shell::gtk {
namespace {

constexpr int kHandOverAttempts = 50; // 5 s in all: the first instance may still be starting
constexpr guint kHandOverPauseMs = 100;
// Tested before a chunk is added, so a buffer can end up to one chunk larger: 65535 bytes plus a
// chunk of 4096 makes 69631.
constexpr gsize kMaxMessage = 64 * 1024;

// The user's own runtime folder, or nothing. A shared folder such as /tmp would let another user's
// process hold the lock or listen on the socket and receive our start's hand-over.
std::optional<std::string> runtime_folder() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    // A relative path would name a different folder for each working folder, and two starts would
    // then miss each other's lock.
    if (runtime && g_path_is_absolute(runtime) && g_file_test(runtime, G_FILE_TEST_IS_DIR))
        return std::string(runtime);
    return std::nullopt;
}

// With identifier "app", user id 1000 and suffix ".lock" the result is <folder>/app-1000.lock.
// Both starts must build the same name, or they would not meet.
std::string path_in(const std::string& folder, const std::string& identifier, const char* suffix) {
    const std::string name = identifier + "-" + std::to_string(getuid()) + suffix;
    g_autofree gchar* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    return path;
}

// Whether the process at the other end of the connection runs as this user (the kernel's record of the
// listener, not anything it says).
bool peer_is_this_user(GSocketConnection* connection) {
    g_autoptr(GCredentials) credentials =
        g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    // No credentials counts as another user, so a peer that cannot be identified is refused.
    return credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
}

// The message a second start sends: its working folder, then each argument, each ended by a NUL.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
    // A path or a program argument cannot contain a NUL, so it separates the parts without
    // escaping: "/home/a" with the argument "x" gives 7 + 1 + 1 + 1 = 10 bytes.
    std::string message = cwd;
    message.push_back('\0');
    for (const auto& arg : args) {
        message += arg;
        message.push_back('\0');
    }
    return message;
}

// Tries to reach the lock holder until it has taken the whole message, sleeping between attempts,
// so it can block the caller for about five seconds. The only argument sent is the program name,
// empty if none is set.
bool hand_over(const std::string& socket_path) {
    g_autofree gchar* cwd = g_get_current_dir();
    const std::string message = encode({g_get_prgname() ? g_get_prgname() : ""}, cwd);
    for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
        g_autoptr(GSocketClient) client = g_socket_client_new();
        g_autoptr(GSocketAddress) address = g_unix_socket_address_new(socket_path.c_str());
        g_autoptr(GSocketConnection) connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        // A listener of another user will not turn into ours by waiting, so this gives up at once
        // instead of using the remaining attempts.
        if (connection && !peer_is_this_user(connection)) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return false;
        }
        if (connection) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            const bool sent =
                g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            // A failed write is treated like a failed connection: the next attempt connects again
            // and sends the message from its beginning.
            if (sent)
                return true;
        }
        g_usleep(kHandOverPauseMs * 1000);
    }
    return false;
}

} // namespace

// Any failure to connect to the bus counts as having none; the error itself is not kept.
SingleInstanceMode choose_single_instance_mode() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus ? SingleInstanceMode::SessionBus : SingleInstanceMode::LockFile;
}

FallbackInstanceLock::FallbackInstanceLock(base::UniqueFd lock_fd, std::string socket_path)
    : m_lock_fd(std::move(lock_fd)), m_socket_path(std::move(socket_path)) {}

// Removes the socket while the lock is still held, since m_lock_fd is closed only after this body.
// The other way round, a new first start could already have made its own socket at this path and
// lose it. An object that never listened leaves the path alone, as the socket there may be
// another's.
FallbackInstanceLock::~FallbackInstanceLock() {
    if (m_service) {
        m_incoming.disconnect();
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
        m_service.reset();
        unlink(m_socket_path.c_str());
    }
}

FallbackInstanceLock::Acquired FallbackInstanceLock::acquire(const std::string& identifier) {
    const std::optional<std::string> folder = runtime_folder();
    if (!folder) {
        // Nowhere private to meet: every start is a first start.
        return {Outcome::Primary,
                std::unique_ptr<FallbackInstanceLock>(new FallbackInstanceLock(base::UniqueFd(), ""))};
    }
    const std::string lock_path = path_in(*folder, identifier, ".lock");
    const std::string socket_path = path_in(*folder, identifier, ".sock");
    // The lock belongs to this open file and goes when it is closed, also after a crash, so a
    // leftover lock file does no harm. O_CLOEXEC keeps programs started from here from inheriting
    // the descriptor and holding the lock on.
    base::UniqueFd fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        return {Outcome::Primary,
                std::unique_ptr<FallbackInstanceLock>(new FallbackInstanceLock(std::move(fd), socket_path))};
    fd.reset();
    if (hand_over(socket_path))
        return {Outcome::HandedOver, nullptr};
    // The lock is held but nobody of ours answers (or the lock file cannot be opened at all): starting is
    // better than leaving the user with no window.
    return {Outcome::Primary,
            std::unique_ptr<FallbackInstanceLock>(new FallbackInstanceLock(base::UniqueFd(), socket_path))};
}

// Does nothing without the lock: such a start would otherwise unlink the socket of the shell that
// does hold it.
void FallbackInstanceLock::listen(Callback on_second_instance) {
    if (!m_lock_fd)
        return;
    m_callback = std::move(on_second_instance);
    unlink(m_socket_path.c_str()); // left over from a shell that crashed; we hold the lock now
    m_service = glib::RefPtr<GSocketService>::adopt(g_socket_service_new());
    g_autoptr(GSocketAddress) address = g_unix_socket_address_new(m_socket_path.c_str());
    const bool added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    if (!added) {
        m_service.reset();
        return;
    }
    chmod(m_socket_path.c_str(), 0600);
    m_incoming =
        glib::SignalConnection(m_service.get(), "incoming", G_CALLBACK((guard<on_incoming, TRUE>)), this);
    g_socket_service_start(m_service.get());
}

gboolean FallbackInstanceLock::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                           gpointer data) {
    auto* self = static_cast<FallbackInstanceLock*>(data);
    // Only this user's own processes may bring the window forward.
    if (!peer_is_this_user(connection))
        return TRUE;

    // The state of one connection, on the heap because the reads go on after the handler has
    // returned. It keeps the connection referenced and is deleted when the last read ends.
    struct Read {
        FallbackInstanceLock* self;
        glib::RefPtr<GSocketConnection> connection;
        std::string buffer;
        char chunk[4096];
    };
    auto* read = new Read{self, glib::RefPtr<GSocketConnection>::ref(connection), {}, {}};
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    // Static, so that the lambda can name itself for the next read without a capture, which a
    // plain C callback cannot have.
    static GAsyncReadyCallback on_chunk = [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* r = static_cast<Read*>(p);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // Zero is the end of the stream and a negative count an error; both finish the message
        // with what has arrived, as does reaching the size limit.
        if (n > 0 && r->buffer.size() < kMaxMessage) {
            r->buffer.append(r->chunk, static_cast<size_t>(n));
            g_input_stream_read_async(G_INPUT_STREAM(source), r->chunk, sizeof r->chunk, G_PRIORITY_DEFAULT,
                                      nullptr, on_chunk, r);
            return;
        }
        const std::string message = std::move(r->buffer);
        g_io_stream_close(G_IO_STREAM(r->connection.get()), nullptr, nullptr);
        FallbackInstanceLock* owner = r->self;
        delete r;
        guarded("single instance", [&] {
            std::vector<std::string> parts;
            size_t start = 0;
            // For "/home/a", NUL, "app", NUL the cuts fall at 7 and 11 and give two parts. Bytes
            // after the last NUL are dropped, so an argument cut short is not passed on.
            for (size_t i = 0; i < message.size(); ++i)
                if (message[i] == '\0') {
                    parts.emplace_back(message.substr(start, i - start));
                    start = i + 1;
                }
            std::string cwd = parts.empty() ? std::string() : parts.front();
            // The first part is the folder, the rest are arguments. The size test keeps begin() +
            // 1 from stepping past the end of an empty list.
            std::vector<std::string> args(parts.size() > 1 ? parts.begin() + 1 : parts.end(), parts.end());
            if (owner->m_callback)
                owner->m_callback(std::move(args), std::move(cwd));
        });
    };
    g_input_stream_read_async(in, read->chunk, sizeof read->chunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                              read);
    return TRUE;
}

} // namespace quorvane::shell::gtk
