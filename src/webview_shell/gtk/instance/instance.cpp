#include "webview_shell/gtk/instance/instance.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/log.h"

namespace quorvane::shell::gtk {
namespace {

// GTK reads it once, when it opens the display: no GLX probing of the X server's visuals, and no GL
// contexts for windows.
constexpr const char* kGdkGl = "GDK_GL";
// libglvnd reads it once, when EGL is first used in the process: the vendor libraries' descriptions.
// An empty list leaves EGL without any vendor, so no display can be made.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

struct QuorvaneApplication {
    GApplication parent;
};
struct QuorvaneApplicationClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(QuorvaneApplication, quorvane_application, G_TYPE_APPLICATION)

// Runs in a later start, which hands over to the running shell: the token its launcher gave it for
// bringing a window forward. X11 launchers pass DESKTOP_STARTUP_ID, Wayland ones XDG_ACTIVATION_TOKEN.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(quorvane_application_parent_class)->add_platform_data(application, builder);
    const char* id = g_getenv("DESKTOP_STARTUP_ID");
    if (!id || !*id)
        id = g_getenv("XDG_ACTIVATION_TOKEN");
    if (id && *id)
        g_variant_builder_add(builder, "{sv}", kStartupNotificationKey, g_variant_new_string(id));
}

void quorvane_application_init(QuorvaneApplication*) {}

void quorvane_application_class_init(QuorvaneApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

// The application object that keeps one instance per user on the session bus; a later start sends the
// launcher's startup notification along with its arguments.
glib::RefPtr<GApplication> make_application(const std::string& identifier, GApplicationFlags flags) {
    return glib::RefPtr<GApplication>::adopt(G_APPLICATION(g_object_new(
        quorvane_application_get_type(), "application-id", identifier.c_str(), "flags", flags, nullptr)));
}

} // namespace

EnvironmentOverride::EnvironmentOverride(const char* name, const char* value) {
    // A value the user chose stays as it is.
    if (std::getenv(name))
        return;
    if (::setenv(name, value, 1) == 0)
        m_name = name;
}

EnvironmentOverride::~EnvironmentOverride() {
    release();
}

void EnvironmentOverride::release() {
    if (!m_name.empty())
        ::unsetenv(m_name.c_str());
    m_name.clear();
}

HeldCommandLines::HeldCommandLines(GApplication* application)
    : m_application(glib::RefPtr<GApplication>::ref(application)),
      m_command_line(application, "command-line", G_CALLBACK(hold), this) {}

std::vector<glib::RefPtr<GApplicationCommandLine>> HeldCommandLines::release() {
    m_command_line.disconnect();
    return std::move(m_lines);
}

int HeldCommandLines::hold(GApplication*, GApplicationCommandLine* line, gpointer self) {
    // A remote start is answered once its command line is released; the shell sets the answer then.
    static_cast<HeldCommandLines*>(self)->m_lines.push_back(glib::RefPtr<GApplicationCommandLine>::ref(line));
    return 0;
}

UiProcessWithoutGl::UiProcessWithoutGl()
    : m_gdk_gl(kGdkGl, "disable"), m_egl_vendors(kEglVendors, "/dev/null") {}

InstanceClaim claim_instance(const std::string& identifier, const std::string& product_name,
                             const std::string& executable_name) {
    auto claimed = std::make_unique<ClaimedInstance>();
    // Before the bus connection starts its thread.
    claimed->without_gl = std::make_unique<UiProcessWithoutGl>();

    if (!g_application_id_is_valid(identifier.c_str())) {
        log::error(log::kShell, "invalid application identifier '" + identifier + "'");
        return {nullptr, 1};
    }

    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (choose_single_instance_mode() == SingleInstanceMode::LockFile) {
        // No session bus: GApplication would let every start be primary, so a lock file and a socket
        // do the guarding instead.
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
        auto acquired = FallbackInstanceLock::acquire(identifier);
        if (acquired.outcome == FallbackInstanceLock::Outcome::HandedOver)
            return {nullptr, 0};
        claimed->fallback = std::move(acquired.lock);
    }

    // The program name becomes the Wayland app id and the X11 WM_CLASS name: the identifier, which is also
    // the desktop entry's name, so launchers and taskbars group the window under the app's entry.
    g_set_prgname(identifier.c_str());
    g_set_application_name(product_name.c_str());
    // A plain GApplication: GtkApplication would also register with a session manager and, finding
    // none, start and wait for the desktop portal before the first window, and it initialises GTK in
    // every start.
    claimed->application = make_application(identifier, flags);
    GApplication* application = claimed->application.get();
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        log::error(log::kShell,
                   std::string("unable to register the application on the session bus: ") + error->message);
        return {nullptr, 1};
    }
    if (g_application_get_is_remote(application)) {
        // Arguments of this start are not interpreted; only argv[0] is handed on.
        char* argv[] = {const_cast<char*>(executable_name.c_str()), nullptr};
        return {nullptr, g_application_run(application, 1, argv)};
    }
    claimed->held_command_lines = std::make_unique<HeldCommandLines>(application);
    return {std::move(claimed), 0};
}

} // namespace quorvane::shell::gtk
