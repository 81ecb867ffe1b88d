#include "config/config.h"

#include <gio/gio.h>
#include <string>

#include "base/identity.h"
#include "config/build_settings.h"
#include "engine/default_address.h"

// The accessor that glib-compile-resources generates beside the resource data. The same object file
// registers the resource at load time; calling into it below makes the linker keep that object (and
// with it the registration) in every program that materialises the configuration, which it would
// otherwise be free to drop from a static library since nothing else refers to it by name.
extern "C" GResource* quorvane_resources_get_resource(void);

namespace quorvane::config {
namespace {

constexpr std::string_view kProductName = "Quorvane";
constexpr std::string_view kDescription = "Quorvane desktop shell";

constexpr std::string_view kEmbeddedScheme = "quorvane";
constexpr std::string_view kEmbeddedHost = "app";
constexpr std::string_view kEmbeddedStartUrl = "quorvane://app/index.html";

// Development builds let the web view's developer tools be opened; release builds have none.
constexpr bool kDeveloperTools =
#ifdef QUORVANE_DEV_PAGES
    true;
#else
    false;
#endif

std::string start_url() {
#ifdef QUORVANE_DEV_PAGES
    // Development builds show the engine's own pages at once instead of the boot page.
    return std::string(engine::kDefaultServerAddress) + "/";
#else
    return std::string(kEmbeddedStartUrl);
#endif
}

[[nodiscard]] Result<std::string> embedded_text(std::string_view path) {
    if (quorvane_resources_get_resource() == nullptr)
        return make_error("the embedded resources are missing");
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(std::string(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes)
        return make_error("embedded file " + std::string(path) + ": " +
                          (error ? error->message : "not found"));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

} // namespace

[[nodiscard]] Result<shell::Context> materialize_context() {
    const auto permissions_text = TRY(embedded_text(kPermissionsResource));
    auto permissions = TRY(shell::PermissionSet::from_json(permissions_text));

    shell::Context context;
    context.identifier = identity::kAppId;
    context.product_name = kProductName;
    // The version comes from the build (the project's version in CMake), so the binary and its package agree.
    const BuildSettings& build = build_settings();
    context.version = build.version;
    context.description = kDescription;
    context.executable_name = identity::kExecutableName;
    context.start_url = start_url();
    context.developer_tools = kDeveloperTools;
    context.embedded_scheme = kEmbeddedScheme;
    context.embedded_host = kEmbeddedHost;
    context.embedded_resource_root = kPagesResourceRoot;
    context.icon_resource_root = kIconsResourceRoot;
    context.permissions = std::move(permissions);
    context.update_endpoint = build.update_endpoint;
    context.update_public_key = build.update_public_key;
    context.update_ca_bundle = build.update_ca_bundle;
    return context;
}

} // namespace quorvane::config
