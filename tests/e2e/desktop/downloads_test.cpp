// The desktop side of downloads: the notification a finished or failed one shows, and what its actions
// do, seen from a notification server and a file manager on the session bus and through xdg-open's
// handler for the file's type.

#include <gio/gio.h>
#include <mutex>

#include "fixture.h"

namespace qv::e2e {
namespace {

// Owns org.freedesktop.FileManager1 and records the items it is asked to show.
class TestFileManager {
public:
    TestFileManager() : m_peer("file manager") {
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        m_peer.serve_object("/org/freedesktop/FileManager1", R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)",
                            vtable, this);
        m_owned = m_peer.start("org.freedesktop.FileManager1");
    }
    bool owned() const { return m_owned; }
    std::vector<std::string> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer p) {
        auto* self = static_cast<TestFileManager*>(p);
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariant* uris = g_variant_get_child_value(parameters, 0);
            std::lock_guard lock(self->m_mutex);
            for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
                const gchar* uri = nullptr;
                g_variant_get_child(uris, i, "&s", &uri);
                self->m_shown.emplace_back(uri);
            }
            g_variant_unref(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_shown;
    bool m_owned = false;
    BusPeer m_peer; // last: stops before what its calls use goes
};

class Downloads : public ShellTest {
protected:
    // The user's default application for PDF files and for folders: it writes what it was given to
    // `opened_file()`, one line each.
    void install_handler() {
        const fs::path applications = m_scratch.data() / "applications";
        fs::create_directories(applications);
        const fs::path script = m_scratch.root() / "handler.sh";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file().string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        write_file(applications / "qv-test-viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + script.string() +
                       " %f\nMimeType=application/pdf;inode/directory;\n");
        fs::create_directories(m_scratch.config());
        write_file(m_scratch.config() / "mimeapps.list",
                   "[Default Applications]\napplication/pdf=qv-test-viewer.desktop\n"
                   "inode/directory=qv-test-viewer.desktop\n");
    }
    fs::path opened_file() const { return m_scratch.root() / "opened.txt"; }

    TestServer& server_with_downloads() {
        TestServer& server = start_server({.hosts = {"127.0.0.2"}});
        server.add_page("index", kTwoDownloadsPage);
        return server;
    }

    static std::optional<NotificationServer::Notification> find(NotificationServer& server,
                                                                const std::string& summary) {
        for (const auto& notification : server.received())
            if (notification.summary == summary)
                return notification;
        return std::nullopt;
    }
};

// A failed download says why and offers nothing; a finished one names the file and its folder, and its
// two actions open the file with the user's application and show it in the file manager.
TEST_F(Downloads, NotificationsTellWhereTheFileWentAndTheirActionsOpenOrShowIt) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned()) << "cannot own org.freedesktop.Notifications on the session bus";
    TestFileManager files;
    ASSERT_TRUE(files.owned()) << "cannot own org.freedesktop.FileManager1 on the session bus";
    install_handler();
    TestServer& server = server_with_downloads();
    App& app = start_app({{"QUORVANE_URL", server.url("127.0.0.2")}});
    ASSERT_TRUE(server.wait_for_report("downloaded", 40s)) << app.output();
    const fs::path path = m_scratch.downloads() / "report.pdf";

    ASSERT_TRUE(wait_until([&] { return find(notifications, "Download finished").has_value(); }, 10s))
        << app.output();
    const auto failed = find(notifications, "Download failed");
    ASSERT_TRUE(failed) << "the failed download was not notified";
    EXPECT_TRUE(failed->body.starts_with("report.pdf: ")) << failed->body;
    EXPECT_GT(failed->body.size(), std::string("report.pdf: ").size());
    EXPECT_TRUE(failed->actions.empty());
    const auto finished = find(notifications, "Download finished");
    EXPECT_EQ(finished->body, "report.pdf was saved in downloads");
    EXPECT_EQ(finished->app_name, "Quorvane");
    EXPECT_EQ(finished->desktop_entry, "app.quorvane.desktop");
    EXPECT_EQ(finished->actions,
              (std::vector<std::string>{"open", "Open", "show-in-folder", "Show in folder"}));

    // Actions of a notification that is not the shell's do nothing.
    ASSERT_TRUE(notifications.invoke_action(finished->id + 100, "open"));
    ASSERT_TRUE(notifications.invoke_action(finished->id, "show-in-folder"));
    ASSERT_TRUE(wait_until([&] { return !files.shown().empty(); }, 10s)) << app.output();
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    EXPECT_EQ(files.shown(), std::vector<std::string>{uri});

    ASSERT_TRUE(notifications.invoke_action(finished->id, "open"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened_file()); }, 15s)) << app.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(opened_file()), path.string() + "\n");
    end_shell(app);
}

// Without a file manager on the bus, "Show in folder" opens the download folder with the user's
// application for folders.
TEST_F(Downloads, ShowInFolderWithoutAFileManagerOpensTheFolder) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned());
    install_handler();
    TestServer& server = server_with_downloads();
    App& app = start_app({{"QUORVANE_URL", server.url("127.0.0.2")}});
    ASSERT_TRUE(wait_until([&] { return find(notifications, "Download finished").has_value(); }, 40s))
        << app.output();
    ASSERT_TRUE(notifications.invoke_action(find(notifications, "Download finished")->id, "show-in-folder"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened_file()); }, 15s)) << app.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(opened_file()), m_scratch.downloads().string() + "\n");
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
