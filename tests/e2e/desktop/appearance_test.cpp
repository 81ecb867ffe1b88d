// Light and dark: the desktop's preference, as a settings portal on the session bus gives it, reaches
// the engine's page as `prefers-color-scheme` and follows changes; the boot page has both colourings.

#include <gio/gio.h>
#include <mutex>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

// org.freedesktop.portal.Settings as xdg-desktop-portal serves it: Read answers the colour scheme
// wrapped in a variant twice (as every portal version does for Read), and changes are signalled.
class TestSettingsPortal {
public:
    explicit TestSettingsPortal(uint32_t scheme) : m_scheme(scheme), m_peer("settings portal") {
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        m_peer.serve_object("/org/freedesktop/portal/desktop", R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface></node>)",
                            vtable, this);
        m_owned = m_peer.start("org.freedesktop.portal.Desktop");
    }
    bool owned() const { return m_owned; }
    int reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    bool change(const char* name_space, const char* key, uint32_t scheme) {
        {
            std::lock_guard lock(m_mutex);
            m_scheme = scheme;
        }
        return g_dbus_connection_emit_signal(
                   m_peer.connection(), nullptr, "/org/freedesktop/portal/desktop",
                   "org.freedesktop.portal.Settings", "SettingChanged",
                   g_variant_new("(ssv)", name_space, key, g_variant_new_uint32(scheme)), nullptr) &&
               g_dbus_connection_flush_sync(m_peer.connection(), nullptr, nullptr);
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer p) {
        auto* self = static_cast<TestSettingsPortal*>(p);
        const gchar *name_space = nullptr, *key = nullptr;
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        std::lock_guard lock(self->m_mutex);
        ++self->m_reads;
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->m_scheme))));
    }

    std::mutex m_mutex;
    uint32_t m_scheme;
    int m_reads = 0;
    bool m_owned = false;
    BusPeer m_peer; // last: stops before what its calls use goes
};

constexpr std::string_view kSchemePage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
const query = matchMedia('(prefers-color-scheme: dark)');
report('scheme', query.matches ? 'dark' : 'light');
query.addEventListener('change', () => report('scheme', query.matches ? 'dark' : 'light'));
</script></body></html>)";

class Appearance : public ShellTest {
protected:
    static std::vector<std::string> schemes(const TestServer& server) {
        std::vector<std::string> seen;
        for (const json& report : server.reports("scheme"))
            seen.push_back(report["data"].get<std::string>());
        return seen;
    }
};

// The page sees the portal's preference once it is read, and every change after it; a change of
// another setting changes nothing.
TEST_F(Appearance, TheEnginePageFollowsThePortalsColourScheme) {
    TestSettingsPortal portal(1);
    ASSERT_TRUE(portal.owned()) << "cannot own org.freedesktop.portal.Desktop on the session bus";
    TestServer& server = start_server({.hosts = {"127.0.0.2"}});
    server.add_page("index", kSchemePage);
    App& app = start_app({{"QUORVANE_URL", server.url("127.0.0.2")}});
    ASSERT_TRUE(server.wait_for_report("scheme", 40s)) << app.output();
    EXPECT_GE(portal.reads(), 1);
    EXPECT_EQ(schemes(server).back(), "dark");

    ASSERT_TRUE(portal.change("org.freedesktop.appearance", "color-scheme", 2));
    ASSERT_TRUE(wait_until([&] { return schemes(server).back() == "light"; }, 10s)) << app.output();
    ASSERT_TRUE(portal.change("org.freedesktop.appearance", "accent-color", 1));
    ASSERT_TRUE(portal.change("org.freedesktop.appearance", "color-scheme", 1));
    ASSERT_TRUE(wait_until([&] { return schemes(server).back() == "dark"; }, 10s)) << app.output();
    const std::size_t before = schemes(server).size();
    ASSERT_TRUE(portal.change("org.example.other", "color-scheme", 2));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(schemes(server).size(), before) << "a setting of another namespace changed the scheme";
    end_shell(app);
}

// A page that registered for the application's theme events hears each change of the light or dark
// choice, as the theme now shown.
TEST_F(Appearance, APageRegisteredForThemeChangesHearsThem) {
    constexpr int kEnginePort = 47831;
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestSettingsPortal portal(1);
    ASSERT_TRUE(portal.owned()) << "cannot own org.freedesktop.portal.Desktop on the session bus";
    TestServer& server = start_server({.port = kEnginePort});
    server.add_page("index", R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
window.addEventListener('quorvane:event', (e) => report('theme', e.detail.payload));
call('app.register_listener', {event: 'theme-changed'}).then((outcome) => report('registered', outcome));
</script></body></html>)");
    const std::string mark = "run=" + m_scratch.root().filename().string();
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + mark}});
    auto registered = server.wait_for_report("registered", 40s, mark);
    ASSERT_TRUE(registered) << app.output();
    ASSERT_EQ((*registered)["data"]["ok"], true) << registered->dump();
    // The portal's first answer (dark) may come before or after the page registered.
    std::this_thread::sleep_for(1s);
    const auto themes = [&] {
        std::vector<json> seen;
        for (const json& report : server.reports("theme", mark))
            seen.push_back(report["data"]);
        return seen;
    };
    const std::size_t before = themes().size();
    ASSERT_TRUE(portal.change("org.freedesktop.appearance", "color-scheme", 2));
    ASSERT_TRUE(wait_until([&] { return themes().size() > before; }, 10s)) << app.output();
    EXPECT_EQ(themes().back(), (json{{"theme", "light"}}));
    ASSERT_TRUE(portal.change("org.freedesktop.appearance", "color-scheme", 1));
    ASSERT_TRUE(wait_until([&] { return themes().size() > before + 1; }, 10s)) << app.output();
    EXPECT_EQ(themes().back(), (json{{"theme", "dark"}}));
    end_shell(app);
}

// The boot page's connect form on a light desktop is light, and dark on a dark one: its background,
// sampled at the window's top left, where only the page's own background is.
TEST_F(Appearance, TheBootPageHasALightAndADarkColouring) {
    for (const uint32_t scheme : {2u, 1u}) {
        SCOPED_TRACE(scheme == 2 ? "light" : "dark");
        TestSettingsPortal portal(scheme);
        ASSERT_TRUE(portal.owned());
        const fs::path shell = shell_without_engine(scheme == 2 ? "app-light" : "app-dark");
        App& app = start_app({{"QUORVANE_URL", loopback_url(free_port())}}, shell);
        ASSERT_TRUE(wait_until([&] { return boot_form_shown(app); }, 30s, 100ms)) << app.output();
        const WindowInfo window = wait_for_window(app);
        const int bright = m_display.count_pixels(
            window.id, 4, 4, 40, 40, [](int r, int g, int b) { return r >= 200 && g >= 200 && b >= 200; });
        EXPECT_EQ(bright, scheme == 2 ? 40 * 40 : 0);
        end_shell(app);
        m_apps.clear();
    }
}

} // namespace
} // namespace qv::e2e
