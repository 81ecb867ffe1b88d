/*
 * Answers requests for the application's own URI scheme from the GResources registered in the
 * process. Registration hands WebKit the serve() callback together with a copy of the host and
 * resource root, which each request then reads. A request passes the host and path checks, is
 * mapped to a resource and is answered from memory with a content type chosen by its suffix.
 * Whatever goes wrong on the way ends in the same "not found" error, so a page cannot tell the
 * causes apart.
 */
#include <cstring>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {
namespace {

// Copied out of the application context, so that requests do not depend on how long that lives.
struct SchemeData {
    std::string host;
    std::string resource_root;
};

// Matches the suffix case-sensitively: "/app.js" is JavaScript, while "/app.JS" falls through to
// the generic binary type.
const char* content_type_for(const std::string& path) {
    auto ends_with = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        // The length is compared first because the subtraction would wrap around for a path
        // shorter than the suffix, such as "/a" against ".html".
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends_with(".html"))
        return "text/html; charset=utf-8";
    if (ends_with(".png"))
        return "image/png";
    if (ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (ends_with(".css"))
        return "text/css; charset=utf-8";
    if (ends_with(".svg"))
        return "image/svg+xml";
    if (ends_with(".json"))
        return "application/json";
    return "application/octet-stream";
}

void fail(WebKitURISchemeRequest* request, const char* message) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
}

void serve_request(WebKitURISchemeRequest* request, const SchemeData* data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) {
        fail(request, "not found");
        return;
    }
    const char* host = g_uri_get_host(parsed);
    // Already percent-decoded by g_uri_parse, so "%2e%2e" is seen as ".." by the check below. The
    // query is not part of it: "/a.js?v=2" looks up "/a.js".
    std::string path = g_uri_get_path(parsed);
    const bool right_host = host && data->host == host;
    // Resource paths are a flat, read-only tree of our own files; anything that tries to step out of
    // the page folder is simply not found.
    if (!right_host || path.find("..") != std::string::npos || path.find("//") != std::string::npos) {
        fail(request, "not found");
        return;
    }
    if (path.empty() || path == "/")
        path = "/index.html";
    // The path starts with "/" here, so the root is expected without a trailing one: "/app/pages"
    // gives "/app/pages/index.html".
    const std::string resource = data->resource_root + path;
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        fail(request, "not found");
        return;
    }
    // The stream holds its own reference to the bytes, so ours may go when this function returns.
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type_for(path));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The fallback finishes the request too; otherwise one whose handling failed would be left without
// an answer.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    guarded(
        "embedded pages", [&] { serve_request(request, static_cast<const SchemeData*>(data)); },
        [&] { fail(request, "not found"); });
}

} // namespace

void register_embedded_pages(WebKitWebContext* context, const Context& app_context) {
    const std::string& scheme = app_context.embedded_scheme;
    // An empty scheme means there are no embedded pages to serve.
    if (scheme.empty())
        return;
    auto* data = new SchemeData{app_context.embedded_host, app_context.embedded_resource_root};
    // WebKit owns `data` from here on and frees it through the last argument.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    // Secure, so the pages get a secure context (module scripts, Notification); local, so that no web page
    // can link to or load them.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

} // namespace quorvane::shell::gtk
