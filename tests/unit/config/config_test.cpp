/*
 * Compares the materialised configuration and the embedded GResource files with what the project
 * is meant to ship. One test checks the identity values field by field, then asks the permission
 * set about pages it should admit and one it should not. The other looks up resources directly in
 * GLib's global registry and compares their bytes with the files in the source tree.
 */
#include "config/config.h"

#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "result_matchers.h"
#include "url/url.h"

namespace quorvane::config {
namespace {

using test_support::Succeeded;

// Reads in binary so that images compare byte for byte. A file that can't be opened gives an empty
// string, not an error, so callers must check for that.
std::string read_source_file(std::string_view relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConfigTest, MaterialisesTheIdentityStartPageAndPermissionSet) {
    auto context = materialize_context();
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_THAT(context, Succeeded());
    EXPECT_EQ(context->identifier, "app.quorvane.desktop");
    EXPECT_EQ(context->product_name, "Quorvane");
    EXPECT_EQ(context->version, QV_PROJECT_VERSION);
    EXPECT_EQ(context->description, "Quorvane desktop shell");
    EXPECT_EQ(context->executable_name, "quorvane-desktop");
#ifdef QUORVANE_DEV_PAGES
    EXPECT_EQ(context->start_url, "http://127.0.0.1:47831/");
#else
    EXPECT_EQ(context->start_url, "quorvane://app/index.html");
#endif
    EXPECT_EQ(context->embedded_scheme, "quorvane");
    EXPECT_EQ(context->embedded_host, "app");
    EXPECT_EQ(context->embedded_resource_root, "/app/quorvane/desktop/ui");
    EXPECT_EQ(context->icon_resource_root, "/app/quorvane/desktop/icons");

    // The embedded pages are admitted under the scheme and host the window serves them from.
    const std::string embedded_page =
        context->embedded_scheme + "://" + context->embedded_host + "/index.html";
    for (const auto& page : {embedded_page, context->start_url}) {
        EXPECT_TRUE(context->permissions.admits({"main", page, true, ""})) << page;
        EXPECT_TRUE(context->permissions.allows({"main", page, true, ""}, "window.show")) << page;
        // Being admitted does not grant every command: the same page may show the window but not
        // close it.
        EXPECT_FALSE(context->permissions.allows({"main", page, true, ""}, "window.close")) << page;
    }
    EXPECT_FALSE(context->permissions.admits({"main", "https://mail.example.com/", true, ""}));
}

// Runs without materialising the configuration first: linking it is enough for the resource to be
// registered, which is what the window's page server and icon loader rely on.
TEST(ConfigTest, EmbedsThePagesIconsAndPermissionSet) {
    const std::pair<std::string, std::string> files[] = {
        {std::string(kPagesResourceRoot) + "/index.html", "ui/index.html"},
        {std::string(kPagesResourceRoot) + "/logo.png", "ui/logo.png"},
        {std::string(kIconsResourceRoot) + "/16x16.png", "icons/16x16.png"},
        {std::string(kIconsResourceRoot) + "/24x24.png", "icons/24x24.png"},
        {std::string(kIconsResourceRoot) + "/32x32.png", "icons/32x32.png"},
        {std::string(kIconsResourceRoot) + "/48x48.png", "icons/48x48.png"},
        {std::string(kIconsResourceRoot) + "/64x64.png", "icons/64x64.png"},
        {std::string(kIconsResourceRoot) + "/256x256.png", "icons/256x256.png"},
        {std::string(kPermissionsResource), "config/permissions.json"},
    };
    for (const auto& [resource, source] : files) {
        GError* error = nullptr;
        GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
        // A failed lookup returns null and fills in error, whose message is printed; going on
        // would hand null to g_bytes_get_data.
        ASSERT_NE(bytes, nullptr) << resource << ": " << (error ? error->message : "");
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        const std::string expected = read_source_file(source);
        // Without this, a source file that could not be read would compare equal to an empty
        // resource.
        EXPECT_FALSE(expected.empty()) << source;
        // The explicit size matters because PNG data contains zero bytes, which would cut a C
        // string short.
        EXPECT_EQ(std::string(data, size), expected) << resource;
        g_bytes_unref(bytes);
    }

    guint32 flags = 0;
    ASSERT_TRUE(g_resources_get_info((std::string(kPagesResourceRoot) + "/index.html").c_str(),
                                     G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, &flags, nullptr));
    // The lookup above returns data already decompressed, so only the flags show that the page is
    // stored compressed.
    EXPECT_TRUE(flags & G_RESOURCE_FLAGS_COMPRESSED);
}

} // namespace
} // namespace quorvane::config
