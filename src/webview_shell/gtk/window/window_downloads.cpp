#include "webview_shell/gtk/window/window_downloads.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {
namespace {

constexpr const char* kReservedKey = "quorvane-reserved";
// Why a download failed, as the user is told.
constexpr const char* kFailureKey = "quorvane-failed";
// More copies of one name than anybody keeps; beyond them the download fails instead of searching on.
constexpr int kMaxDownloadCopies = 10000;

// Downloads land in the user's download folder under the name the server suggests, without a dialog,
// and never over an existing file: "report.pdf" becomes "report (1).pdf" and so on. The name is
// reserved by creating the file empty with O_EXCL, so two downloads running at once never get the same
// destination. "" when no name could be reserved.
std::string reserve_download_destination(const char* suggested) {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string base_folder;
    if (const char* env = g_getenv("XDG_DOWNLOAD_DIR"); env && g_path_is_absolute(env))
        base_folder = env;
    else if (folder)
        base_folder = folder;
    else {
        g_autofree gchar* p = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
        base_folder = p;
    }
    g_mkdir_with_parents(base_folder.c_str(), 0700);

    // Only the last component of what the server suggests counts, so a name cannot climb out of the folder.
    g_autofree gchar* name = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string file_name = name;
    if (file_name == "." || file_name == ".." || file_name == "/")
        file_name = "download";
    const auto dot = file_name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file_name.substr(dot);
    for (int n = 0; n < kMaxDownloadCopies; ++n) {
        const std::string candidate = n == 0 ? file_name : stem + " (" + std::to_string(n) + ")" + ext;
        g_autofree gchar* path = g_build_filename(base_folder.c_str(), candidate.c_str(), nullptr);
        const std::string result(path);
        if (const base::UniqueFd fd(
                ::open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            fd)
            return result;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Removes a reservation that a failed download left empty; a file with content is somebody's.
void release_reservation(WebKitDownload* download) {
    const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
    struct stat st;
    if (path && ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path);
}

// WebKit's network process writes a download under the private file-creation mask it runs with (its
// files are the web data's); the finished file is the user's own, with the modes the user's mask gives.
void give_user_modes(const std::string& path, mode_t user_umask) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return;
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        (void)::fchmod(fd.get(), 0666 & ~user_umask);
}

// What the user knows the download by: the name it was to get, else its address.
std::string download_name(WebKitDownload* download) {
    if (const char* dest = webkit_download_get_destination(download)) {
        g_autofree gchar* path = g_filename_from_uri(dest, nullptr, nullptr);
        if (path) {
            g_autofree gchar* name = g_path_get_basename(path);
            g_autofree gchar* display = g_filename_display_name(name);
            return display;
        }
    }
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        if (const char* suggested = webkit_uri_response_get_suggested_filename(response);
            suggested && *suggested)
            if (g_utf8_validate(suggested, -1, nullptr))
                return suggested;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "a download";
}

} // namespace

WindowDownloads::WindowDownloads(GtkShellApp& app, WebWindow& window)
    : m_app(app), m_window(window), m_notifier(app.context().product_name, app.context().identifier) {}

WindowDownloads::~WindowDownloads() {
    // The downloads run on without the window; only its events end here.
    for (const Attached& attached : m_downloads)
        g_object_weak_unref(G_OBJECT(attached.download), on_download_gone, this);
    m_downloads.clear();
}

void WindowDownloads::attach(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    DownloadDecision decision = DownloadDecision::Allow;
    if (m_window.options().on_download)
        decision = m_window.options().on_download(
            m_window, DownloadEvent{DownloadEvent::Kind::Started, uri ? uri : "", false, {}});
    if (decision == DownloadDecision::Deny) {
        webkit_download_cancel(download);
        return;
    }
    // The destination is the empty file reserved for this download, which the download then fills.
    webkit_download_set_allow_overwrite(download, TRUE);
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK((+[](WebKitDownload* d, const gchar* suggested, gpointer) -> gboolean {
                         const std::string path = guarded(
                             "download destination", [&] { return reserve_download_destination(suggested); },
                             std::string());
                         g_autofree gchar* dest =
                             path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
                         if (!dest) {
                             g_object_set_data_full(
                                 G_OBJECT(d), kFailureKey,
                                 g_strdup("no file name could be reserved in the download folder"), g_free);
                             webkit_download_cancel(d);
                             return TRUE;
                         }
                         g_object_set_data_full(G_OBJECT(d), kReservedKey, g_strdup(path.c_str()), g_free);
                         webkit_download_set_destination(d, dest);
                         return TRUE;
                     })),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK((+[](WebKitDownload* d, GError* error, gpointer) {
                         // A reason of our own (set before we cancelled it) is the one that counts.
                         if (!g_object_get_data(G_OBJECT(d), kFailureKey))
                             g_object_set_data_full(
                                 G_OBJECT(d), kFailureKey,
                                 g_strdup(error && error->message ? error->message : "unknown error"),
                                 g_free);
                         release_reservation(d);
                     })),
                     nullptr);
    g_object_weak_ref(G_OBJECT(download), on_download_gone, this);
    m_downloads.push_back(
        {download, glib::SignalConnection(download, "finished", G_CALLBACK(on_finished), this)});
}

void WindowDownloads::on_finished(WebKitDownload* d, gpointer data) {
    auto* self = static_cast<WindowDownloads*>(data);
    // A download finishes once: from here on it needs nothing of the window (forgetting it disconnects
    // this handler).
    self->forget(d);
    g_object_weak_unref(G_OBJECT(d), on_download_gone, self);
    guarded("download finished", [&] {
        DownloadEvent event{DownloadEvent::Kind::Finished,
                            webkit_uri_request_get_uri(webkit_download_get_request(d)),
                            false,
                            {}};
        const auto* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(d), kFailureKey));
        event.succeeded = failure == nullptr;
        if (const gchar* dest = webkit_download_get_destination(d)) {
            g_autofree gchar* path = g_filename_from_uri(dest, nullptr, nullptr);
            if (path)
                event.path = path;
        }
        if (event.succeeded && event.path)
            give_user_modes(*event.path, self->m_app.user_umask());
        if (event.succeeded && event.path)
            self->m_notifier.finished(*event.path);
        else if (!event.succeeded)
            self->m_notifier.failed(download_name(d), failure);
        if (self->m_window.options().on_download)
            self->m_window.options().on_download(self->m_window, event);
    });
}

void WindowDownloads::on_download_gone(gpointer self, GObject* download) {
    static_cast<WindowDownloads*>(self)->forget(reinterpret_cast<WebKitDownload*>(download));
}

void WindowDownloads::forget(WebKitDownload* download) {
    std::erase_if(m_downloads,
                  [download](const Attached& attached) { return attached.download == download; });
}

} // namespace quorvane::shell::gtk
