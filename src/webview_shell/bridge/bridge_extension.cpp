// The web-process side of the page bridge. It gives the top frame of every page one global,
// `window.quorvane.invoke(command, args)`, which returns a Promise. Each call travels to the application
// with the address of the document the bridge was installed into, read from the frame by this trusted
// code at that moment and bound to that document's `invoke`: page script has no way to set it, and a
// document that has started a navigation keeps speaking for itself, not for the page being loaded.
// Sub-frames get no bridge at all. It also tells the application when a page has drawn its first frame.
//
// A sub-frame of the top document's origin that is not sandboxed can still call the top frame's
// `parent.quorvane.invoke`, and nothing here can refuse it. WebKit runs a native function in the context
// of the realm that made it, so the call arrives with the top frame's context however it was made
// (jsc_context_get_current() and every value handed over belong to that realm, whose global object is
// `top`); the caller's realm is not told. Nor would telling it help: such a frame can run script in the
// top frame's realm itself (`parent.Function(...)()`, a script element put into `parent.document`), and
// the web gives it the top document's rights. The boundary is the origin: a page frames content it
// does not trust (mail) with `sandbox` and without `allow-same-origin`, which gives the frame an origin
// of its own, and from there `parent.quorvane` is a SecurityError.
#include <cstring>
#include <string>
#include <webkit2/webkit-web-extension.h>

#include "base/guarded.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/bridge/protocol.h"

namespace {

using quorvane::guarded;
using quorvane::bridge::kDeliverMessage;
using quorvane::bridge::kEditingMessage;
using quorvane::bridge::kFirstFrameMessage;
using quorvane::bridge::kInvokeMessage;
using quorvane::bridge::kMaxArgumentsBytes;
using quorvane::bridge::kMaxCommandBytes;
using quorvane::bridge::kReplyMessage;

// What one document's bridge knows: its page, held weakly (the page may go before the document's
// script objects are collected), and the document's address at installation.
struct DocumentBinding {
    GWeakRef page;
    std::string document_url;
    guint64 number = 0;
};

// The number of the document shown in a page's top frame, kept on the page.
constexpr const char* kDocumentNumberKey = "quorvane-document-number";

guint64 new_document_number() {
    guint64 number = 0;
    while (number == 0)
        number = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
    return number;
}

void free_binding(gpointer data) {
    auto* binding = static_cast<DocumentBinding*>(data);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

// The script that builds the global from two values only this code holds: the Promise constructor as it
// was before any page script ran, and the native send function. Both stay hidden in the closure.
constexpr const char* kFactory = R"JS((function (P, send) {
  'use strict';
  function invoke(command, args) {
    return new P(function (resolve, reject) { send(command, args, resolve, reject); });
  }
  return Object.freeze({ invoke: invoke });
}))JS";

// A call waiting for its reply; it holds the promise's functions until then.
struct PendingCall {
    quorvane::glib::RefPtr<JSCValue> resolve;
    quorvane::glib::RefPtr<JSCValue> reject;
};

void reject_with(JSCValue* reject, const char* message) {
    JSCContext* context = jsc_value_get_context(reject);
    g_autoptr(JSCValue) text = jsc_value_new_string(context, message);
    g_autoptr(JSCValue) result = jsc_value_function_call(reject, JSC_TYPE_VALUE, text, G_TYPE_NONE);
}

void answer(PendingCall& call, GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        reject_with(call.reject.get(), error ? error->message : "the application did not answer");
    } else {
        GVariant* params = webkit_user_message_get_parameters(reply);
        gboolean ok = FALSE;
        const char* payload = "";
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(quorvane::bridge::kReplySignature)) &&
            g_strcmp0(webkit_user_message_get_name(reply), kReplyMessage) == 0) {
            g_variant_get(params, "(b&s)", &ok, &payload);
        } else {
            payload = "malformed reply from the application";
        }
        if (ok) {
            JSCContext* context = jsc_value_get_context(call.resolve.get());
            g_autoptr(JSCValue) value = jsc_value_new_from_json(context, payload);
            if (!value)
                value = jsc_value_new_null(context);
            g_autoptr(JSCValue) r =
                jsc_value_function_call(call.resolve.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE);
        } else {
            reject_with(call.reject.get(), payload);
        }
    }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
    auto* call = static_cast<PendingCall*>(user_data);
    guarded("bridge: reply", [&] { answer(*call, source, result); });
    delete call;
}

void send_call(DocumentBinding& binding, JSCValue* command, JSCValue* args, JSCValue* resolve,
               JSCValue* reject) {
    if (!jsc_value_is_string(command)) {
        reject_with(reject, "command must be a string");
        return;
    }
    g_autofree gchar* name = jsc_value_to_string(command);
    if (std::strlen(name) > kMaxCommandBytes) {
        reject_with(reject, quorvane::bridge::kCommandTooLong);
        return;
    }
    g_autofree gchar* args_json = nullptr;
    if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
        args_json = g_strdup("{}");
    } else if (jsc_value_is_object(args) && !jsc_value_is_array(args) && !jsc_value_is_function(args)) {
        args_json = jsc_value_to_json(args, 0);
    }
    if (!args_json) {
        reject_with(reject, "arguments must be an object");
        return;
    }
    // Refused here, before the text crosses to the application at all.
    if (std::strlen(args_json) > kMaxArgumentsBytes) {
        reject_with(reject, quorvane::bridge::kArgumentsTooLarge);
        return;
    }
    g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding.page));
    if (!page) {
        reject_with(reject, "the page is gone");
        return;
    }
    // The bridge exists in the top frame only, so the document it was installed into is the caller.
    GVariant* params = g_variant_new(quorvane::bridge::kInvokeSignature, name, args_json,
                                     binding.document_url.c_str(), TRUE, binding.number);

    auto* call = new PendingCall{quorvane::glib::RefPtr<JSCValue>::ref(resolve),
                                 quorvane::glib::RefPtr<JSCValue>::ref(reject)};
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessage, params), nullptr,
                                         on_reply, call);
}

// send(command, args, resolve, reject), called from the factory's closure only.
void native_send(JSCValue* command, JSCValue* args, JSCValue* resolve, JSCValue* reject, gpointer user_data) {
    guarded("bridge: send",
            [&] { send_call(*static_cast<DocumentBinding*>(user_data), command, args, resolve, reject); });
}

void install_bridge(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    g_autoptr(JSCValue) promise = jsc_context_get_value(context, "Promise");
    // The window object is cleared when a new document has been committed to the frame and before any
    // of its script runs, so the frame's address now is that document's address, final after
    // redirects. It is read once, here, and never again from the page.
    auto* binding = new DocumentBinding{};
    g_weak_ref_init(&binding->page, page);
    const char* uri = webkit_frame_get_uri(frame);
    binding->document_url = uri ? uri : "";
    binding->number = new_document_number();
    g_object_set_data_full(G_OBJECT(page), kDocumentNumberKey, g_memdup2(&binding->number, sizeof(guint64)),
                           g_free);
    g_autoptr(JSCValue) send =
        jsc_value_new_function(context, nullptr, G_CALLBACK(native_send), binding, free_binding, G_TYPE_NONE,
                               4, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) factory = jsc_context_evaluate(context, kFactory, -1);
    g_autoptr(JSCValue) bridge =
        jsc_value_function_call(factory, JSC_TYPE_VALUE, promise, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (bridge && jsc_value_is_object(bridge)) {
        g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
        // Neither writable nor configurable: page script cannot swap the bridge for a lookalike that a
        // later script of the same page would then trust.
        jsc_value_object_define_property_data(global, "quorvane", JSC_VALUE_PROPERTY_ENUMERABLE, bridge);
    }
}

// Called with the function that tells the application; listens until the first focus that lands in a
// field one can type into, then lets go. Focus events do not leave a frame, hence one watch per frame.
// It runs in the page's own world: a world of its own would cost every frame a second global object.
// Registered before any script of the page, on the window in the capture phase, it
// hears a focus before any listener of the page can stop it, and the page holds no reference to it.
constexpr const char* kEditingWatch = R"((function (tell) {
  const typed = (node) => {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable || node.localName === 'textarea') return true;
    if (node.localName !== 'input') return false;
    const type = node.type;
    return type !== 'button' && type !== 'checkbox' && type !== 'color' && type !== 'file' &&
           type !== 'hidden' && type !== 'image' && type !== 'radio' && type !== 'range' &&
           type !== 'reset' && type !== 'submit';
  };
  const heard = (event) => {
    // The node that took the focus, also inside an (open) shadow tree, where the target seen from the
    // window is the tree's host.
    const path = event.composedPath();
    if (!typed(path.length ? path[0] : event.target)) return;
    window.removeEventListener('focusin', heard, true);
    tell();
  };
  window.addEventListener('focusin', heard, true);
}))";

// The function holds the page weakly, as the bridge does: a document's script must not keep its page.
void free_weak_page(gpointer weak) {
    g_weak_ref_clear(static_cast<GWeakRef*>(weak));
    delete static_cast<GWeakRef*>(weak);
}

void tell_editing(gpointer weak) {
    guarded("bridge: editing", [&] {
        g_autoptr(GObject) page = static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(weak)));
        if (page)
            webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page),
                                                 webkit_user_message_new(kEditingMessage, nullptr), nullptr,
                                                 nullptr, nullptr);
    });
}

void watch_editing(JSCContext* context, WebKitWebPage* page) {
    g_autoptr(JSCValue) watch = jsc_context_evaluate(context, kEditingWatch, -1);
    if (!watch || !jsc_value_is_function(watch))
        return;
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, page);
    g_autoptr(JSCValue) tell = jsc_value_new_function(context, nullptr, G_CALLBACK(tell_editing), weak,
                                                      free_weak_page, G_TYPE_NONE, 0);
    g_autoptr(JSCValue) started = jsc_value_function_call(watch, JSC_TYPE_VALUE, tell, G_TYPE_NONE);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // One hold on the frame's script context for both: each time the last hold on a context is let go,
    // JavaScriptCore takes it as a sign that much of its heap was just abandoned and collects early.
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    guarded("bridge: install", [&] { install_bridge(context, page, frame); });
    guarded("bridge: editing watch", [&] { watch_editing(context, page); });
}

// The wait for the first frame runs in a script world of its own, out of reach of the page's script.
WebKitScriptWorld* first_frame_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("quorvane-first-frame");
    return world;
}

constexpr const char* kFirstFrameWait =
    "(function (done) { requestAnimationFrame(() => requestAnimationFrame(() => done())); })";

void reply_first_frame(gpointer message) {
    guarded("bridge: first frame", [&] {
        webkit_user_message_send_reply(WEBKIT_USER_MESSAGE(message),
                                       webkit_user_message_new(kFirstFrameMessage, nullptr));
    });
}

// The message is held by the wait's callback; a document that goes away before its frames drops the
// callback, and with it the message unanswered.
bool wait_for_first_frame(WebKitWebPage* page, WebKitUserMessage* message) {
    // Deprecated for pages whose frames may live in other processes (site isolation); WebKitGTK 4.1
    // keeps a page's frames in its one web process, and the top frame is the one that draws the page.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame)
        return false;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, first_frame_world());
    g_autoptr(JSCValue) wait = jsc_context_evaluate(context, kFirstFrameWait, -1);
    if (!wait || !jsc_value_is_function(wait))
        return false;
    // Only now does the callback take the message: one left unanswered is answered with an error as
    // soon as nothing holds it.
    g_autoptr(JSCValue) done = jsc_value_new_function(context, nullptr, G_CALLBACK(reply_first_frame),
                                                      g_object_ref(message), g_object_unref, G_TYPE_NONE, 0);
    g_autoptr(JSCValue) started = jsc_value_function_call(wait, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    return true;
}

// Runs a script the application meant for one document, only while that document is shown.
void deliver(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(quorvane::bridge::kDeliverSignature)))
        return;
    guint64 number = 0;
    const char* script = nullptr;
    g_variant_get(params, "(t&s)", &number, &script);
    const auto* shown = static_cast<const guint64*>(g_object_get_data(G_OBJECT(page), kDocumentNumberKey));
    if (!shown || *shown != number)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame)
        return;
    g_autoptr(JSCContext) context =
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    g_autoptr(JSCValue) result = jsc_context_evaluate(context, script, -1);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kDeliverMessage) == 0) {
        guarded("bridge: deliver", [&] { deliver(page, message); });
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), kFirstFrameMessage) != 0)
        return FALSE;
    bool waiting = false;
    guarded("bridge: first frame", [&] { waiting = wait_for_first_frame(page, message); });
    // Not handled: the application then gets its answer at once, as an error.
    return waiting ? TRUE : FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
