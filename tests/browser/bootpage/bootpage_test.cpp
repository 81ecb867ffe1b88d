// The boot page in a real WebKit web view. A user script injected at document start stands in for the
// shell: it gives the page a fake `window.quorvane.invoke` that records every call and answers from a
// table, captures the page's timers so the 25-second fallback can fire at once, and collects uncaught
// errors. The tests drive the page with JavaScript and read back what it shows.

#include <array>
#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace {

using nlohmann::json;

// QV_SOURCE_DIR has to be defined by the build as a string literal. The page is read straight from
// the source tree, so the tests see the files as they are there.
const std::filesystem::path kPageDir = std::filesystem::path(QV_SOURCE_DIR) / "ui";
// The view is forced to this size, and the snapshot tests compare the image size and compute pixel
// positions from it.
constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 860;
// Has to equal the delay the page passes to setTimeout, because the harness picks the timers to
// fire by their exact delay.
constexpr int kBootTimeoutMs = 25000;
// Limit for a single wait, not for a whole test; a test that makes many script calls may take
// longer in total.
constexpr guint kWaitLimitMs = 20000;

// How the fake bridge answers one call: resolve with a JSON value, reject with a value, or hold the
// promise until the test releases it (never, if it does not).
struct Answer {
    // config_json turns these into the strings that the harness script compares with, so a new
    // kind needs a change in both places.
    enum class Kind { Resolve, Reject, Hold };
    Kind kind;
    json value;

    static Answer resolve(json v) { return {Kind::Resolve, std::move(v)}; }
    static Answer reject(json v) { return {Kind::Reject, std::move(v)}; }
    // The value is a filler: the harness does not read it for a held call, since the test supplies
    // the outcome when it releases the promise.
    static Answer hold() { return {Kind::Hold, nullptr}; }
};

// Absent leaves window.quorvane undefined; WithoutInvoke defines it as an empty object, so a page
// that checks just for the object would still fail on the call.
enum class Bridge { Present, Absent, WithoutInvoke };

// GoogleTest finds this overload by argument type and prints the word in failure messages instead
// of a raw value.
void PrintTo(Bridge bridge, std::ostream* os) {
    *os << (bridge == Bridge::Present ? "present" : bridge == Bridge::Absent ? "absent" : "without invoke");
}

// Everything a test can vary about the fake shell. The default is a working bridge that answers
// every command with null.
struct PageSetup {
    Bridge bridge = Bridge::Present;
    // Successive calls of a command take successive answers; the last one repeats. A command with no
    // entry resolves with null.
    std::map<std::string, std::vector<Answer>> answers;
};

// Builds the object that the harness script sees as `config`. The kind and bridge strings must
// match the ones that script tests for; an unknown kind would be treated there as a hold.
json config_json(const PageSetup& setup) {
    json answers = json::object();
    for (const auto& [command, list] : setup.answers) {
        json entries = json::array();
        for (const auto& answer : list) {
            const char* kind = answer.kind == Answer::Kind::Resolve  ? "resolve"
                               : answer.kind == Answer::Kind::Reject ? "reject"
                                                                     : "hold";
            // Two pairs that start with strings become one JSON object, so each answer is a single
            // array element with the members kind and value.
            entries.push_back({{"kind", kind}, {"value", answer.value}});
        }
        answers[command] = entries;
    }
    const char* bridge = setup.bridge == Bridge::Present  ? "present"
                         : setup.bridge == Bridge::Absent ? "absent"
                                                          : "without-invoke";
    return {{"bridge", bridge}, {"answers", answers}};
}

// Runs before any of the page's own script. Kept in the page's main world, where the page looks for
// `window.quorvane` and calls `setTimeout`.
constexpr const char* kHarnessScript = R"js(
(() => {
  const config = __CONFIG__;
  const realSetTimeout = window.setTimeout.bind(window);
  const harness = {
    config, calls: [], errors: [], timers: [], held: {}, served: {}, realSetTimeout,
    fireTimers(ms) {
      for (const timer of harness.timers) {
        if (timer.ms === ms && !timer.fired) { timer.fired = true; timer.run(); }
      }
    },
    release(command, outcome, value) {
      const pending = harness.held[command].shift();
      if (outcome === "resolve") pending.resolve(value); else pending.reject(value);
    },
  };
  Object.defineProperty(window, "__qvTest", { value: harness });
  window.addEventListener("error", (event) => harness.errors.push("error: " + event.message));
  window.addEventListener("unhandledrejection",
    (event) => harness.errors.push("unhandled rejection: " + String(event.reason)));
  window.setTimeout = (callback, ms, ...rest) => {
    harness.timers.push({ ms, fired: false, run: () => callback(...rest) });
    return harness.timers.length;
  };

  if (config.bridge === "absent") return;
  if (config.bridge === "without-invoke") { window.quorvane = {}; return; }
  window.quorvane = {
    invoke(command, args) {
      harness.calls.push({ command, args: args === undefined ? "(undefined)" : JSON.parse(JSON.stringify(args)) });
      const list = config.answers[command] || [{ kind: "resolve", value: null }];
      const index = Math.min(harness.served[command] || 0, list.length - 1);
      harness.served[command] = (harness.served[command] || 0) + 1;
      const answer = list[index];
      if (answer.kind === "resolve") return Promise.resolve(answer.value);
      if (answer.kind === "reject") return Promise.reject(answer.value);
      return new Promise((resolve, reject) => (harness.held[command] ||= []).push({ resolve, reject }));
    },
  };
})();
)js";

// Pastes the configuration into the script as a JavaScript expression, which JSON text is. Just
// the first marker is replaced, so the script must mention it once.
std::string harness_script(const PageSetup& setup) {
    std::string script = kHarnessScript;
    const std::string marker = "__CONFIG__";
    script.replace(script.find(marker), marker.size(), config_json(setup).dump());
    return script;
}

// Also escapes characters that a URI cannot hold, so the result can be compared with the addresses
// WebKit reports. A path that cannot be converted, such as a relative one, gives an empty string.
std::string file_uri(const std::filesystem::path& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    return uri ? uri : "";
}

// Iterates the default main context until `done` holds or the time is up; a timeout source wakes the
// loop so a blocking iteration cannot outlast the limit.
template <typename Predicate>
bool spin_until(Predicate done, guint limit_ms = kWaitLimitMs) {
    // Written by the timeout callback through a pointer, so the source must be gone before this
    // function returns.
    bool expired = false;
    guint timer = g_timeout_add(
        limit_ms,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            // The source removes itself when it fires, which is why the code after the loop
            // removes it just when it has not expired.
            return G_SOURCE_REMOVE;
        },
        &expired);
    // The condition is tested before the first iteration, so a wait that is already satisfied
    // returns without blocking.
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    // Evaluated once more, so a condition that came true in the same iteration as the timeout
    // still counts as met.
    return done();
}

// Owns one web view with the fake shell in it. A test calls open() once, acts through the helpers
// and reads the page back. Each helper built on js() returns after the page has settled, so tests
// can check the result on the next line without waiting themselves.
class BootPage : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body. TearDown still runs, which is
        // why it copes with a view and window that were never made.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under scripts/with-session.sh";
        // The page as a dark desktop shows it, unless a test chooses light (WebKit gives pages
        // prefers-color-scheme from this setting).
        set_dark(true);
    }

    // The setting belongs to the whole process and outlives a test, so SetUp sets it afresh for
    // each one. A test that wants light must change it after SetUp and before open().
    static void set_dark(bool dark) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }

    // The handlers carry `this`, so they go first: destroying the window must not call back into a
    // fixture that is being taken down.
    void TearDown() override {
        if (m_view) {
            g_signal_handlers_disconnect_by_data(m_view, this);
        }
        // Destroying the toplevel also destroys the view inside it, so m_view needs no release of
        // its own.
        if (m_window)
            gtk_widget_destroy(m_window);
        // Accepts a null pointer, which is what is left when open() was not reached.
        g_clear_object(&m_context);
    }

    // Opens the page with the fake shell described by `setup` and waits until it has loaded and its
    // script has run as far as it can.
    void open(const PageSetup& setup) {
        // An ephemeral context keeps its website data in memory, so nothing stored by one test is
        // there for the next.
        m_context = webkit_web_context_new_ephemeral();
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Injection at document start puts the harness in place before the page's module runs, so
        // the page's first setTimeout and invoke are already recorded. The null lists put no limit
        // on the addresses it runs for.
        WebKitUserScript* script =
            webkit_user_script_new(harness_script(setup).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager holds its own reference by now.
        webkit_user_script_unref(script);

        // Both properties can be set only at construction, hence g_object_new with properties
        // instead of a later setter.
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                              "user-content-manager", content, nullptr));
        // The view keeps the manager alive from here on.
        g_object_unref(content);

        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), kViewWidth, kViewHeight);
        // The size request makes the view itself this large, whatever the window's default size
        // leads to.
        gtk_widget_set_size_request(GTK_WIDGET(m_view), kViewWidth, kViewHeight);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_window);
        // A real toplevel rather than an offscreen window, so that the page can hold the keyboard focus
        // and :focus styles apply as they do on screen. Xvfb has no window manager; presenting the window
        // gives it the input focus directly.
        gtk_window_present(GTK_WINDOW(m_window));
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
        // Activation arrives as an event from the display, so the loop has to turn for it. Loading
        // earlier could let a test read focus styles from an inactive window.
        ASSERT_TRUE(spin_until([this] { return gtk_window_is_active(GTK_WINDOW(m_window)); }))
            << "the window never became active";

        // Connected before the load starts, so that the request for index.html is the first entry
        // in m_requested and the finished event cannot be missed.
        g_signal_connect(m_view, "resource-load-started", G_CALLBACK(&BootPage::on_resource_load_started),
                         this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(&BootPage::on_load_changed), this);
        g_signal_connect(m_view, "load-failed", G_CALLBACK(&BootPage::on_load_failed), this);

        webkit_web_view_load_uri(m_view, file_uri(kPageDir / "index.html").c_str());
        // WebKit reports the finished event after a failed load as well, so this wait ends either
        // way and the error text checked next tells the two apart.
        ASSERT_TRUE(spin_until([this] { return m_loaded; })) << "the page did not finish loading";
        ASSERT_EQ(m_load_error, "");
        // The logo finishes after the load event in some runs; the page is only complete with it.
        ASSERT_TRUE(
            spin_until([this] { return js("return document.querySelector('.logo').complete;") == true; }));
    }

    // Runs `body` as the body of an async function in the page, then lets every promise chain and
    // pending task of the page settle, and returns the function's result as JSON (undefined as null).
    json js(const std::string& body) {
        // The inner function lets `body` use await and return freely. The wait afterwards uses the
        // real setTimeout, since the page's own was replaced by one that records and never fires
        // by itself; a zero-delay task runs after the promise callbacks already queued.
        // Stringifying in the page makes numbers, arrays and objects come back through one text
        // channel.
        std::string wrapped = "const result = await (async () => {\n" + body +
                              "\n})();\n"
                              "await new Promise((done) => window.__qvTest.realSetTimeout(done, 0));\n"
                              "return JSON.stringify(result === undefined ? null : result);";
        struct Outcome {
            bool done = false;
            std::string text;
            std::string error;
        } outcome;
        // A length of -1 means the text ends at its null character. The null world name selects
        // the page's main world, where __qvTest lives; in another world the script would not find
        // it.
        webkit_web_view_call_async_javascript_function(
            m_view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                g_autoptr(GError) error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                // A null value means the script threw or its promise was rejected, and the message
                // is then in `error`.
                if (value) {
                    g_autofree char* text = jsc_value_to_string(value);
                    out->text = text ? text : "";
                    g_object_unref(value);
                } else {
                    out->error = error ? error->message : "unknown error";
                }
                // Set last, because the waiting loop reads the other members as soon as it sees
                // this flag.
                out->done = true;
            },
            &outcome);
        // The wait ends early when the callback has run, so the limit costs time just in a failing
        // test.
        if (!spin_until([&] { return outcome.done; })) {
            ADD_FAILURE() << "no answer from the page for:\n" << body;
            // The callback still points at `outcome`; keep the loop turning until it has run.
            spin_until([&] { return outcome.done; }, 60000);
            return nullptr;
        }
        // The body is added to the message because many helpers share this function and the line
        // number alone would not tell which script failed.
        if (!outcome.error.empty()) {
            ADD_FAILURE() << "script failed: " << outcome.error << "\n" << body;
            return nullptr;
        }
        // With exceptions turned off, unreadable text gives a discarded value, and the caller's
        // comparison fails instead of the test program ending in a throw.
        return json::parse(outcome.text, nullptr, false);
    }

    // The id is pasted in without escaping, so pass plain element ids.
    json text_of(const std::string& id) {
        return js("return document.getElementById('" + id + "').textContent;");
    }
    // The harness copies the arguments when the call is made, so later changes by the page do not
    // show here. The order is the order of the calls.
    json calls() { return js("return window.__qvTest.calls;"); }
    // Uncaught errors and unhandled promise rejections since document start; an empty array is
    // what most tests end by checking.
    json errors() { return js("return window.__qvTest.errors;"); }
    // A script click runs the page's handler but does not move the focus, so the input may keep
    // it.
    void click_connect() { js("document.getElementById('save').click();"); }
    // Sends just the keydown event. A synthetic event does not type a character or move the focus,
    // so the effect comes from the page's listeners alone. Dumping the key as JSON gives a quoted
    // JavaScript string.
    void press_in_input(const std::string& key) {
        js("document.getElementById('url').dispatchEvent(new KeyboardEvent('keydown', {key: " +
           json(key).dump() + ", bubbles: true, cancelable: true}));");
    }
    // Replaces the whole value at once and fires no input event. The browser still applies the
    // clean-up of a url field, which the trimming test relies on.
    void type_url(const std::string& text) {
        js("const input = document.getElementById('url'); input.focus(); input.value = " + json(text).dump() +
           ";");
    }
    void fail_boot() { js("window.dispatchEvent(new Event('quorvane:boot-failed'));"); }
    // The harness marks a timer as fired, so a second call does not run the same callback again.
    void fire_boot_timer() { js("window.__qvTest.fireTimers(" + std::to_string(kBootTimeoutMs) + ");"); }
    // Class and text are read in one script, so a single comparison covers both at the same
    // moment.
    json message() {
        return js("const m = document.getElementById('msg'); return [m.className, m.textContent];");
    }

    // Draws the visible part of the page. The caller owns the surface and must destroy it; on an
    // error the result is null and a test failure has been recorded.
    cairo_surface_t* snapshot() {
        struct Outcome {
            bool done = false;
            cairo_surface_t* surface = nullptr;
            std::string error;
        } outcome;
        webkit_web_view_get_snapshot(
            m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                g_autoptr(GError) error = nullptr;
                out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                // The surface is null exactly when the call failed, so the error text stays empty
                // on success and the check below passes.
                if (!out->surface)
                    out->error = error ? error->message : "unknown error";
                out->done = true;
            },
            &outcome);
        spin_until([&] { return outcome.done; }, 60000);
        EXPECT_EQ(outcome.error, "");
        return outcome.surface;
    }

    // Addresses in the order their loading started, filled by on_resource_load_started and read
    // directly by the test that limits what the page may fetch.
    std::vector<std::string> m_requested;

private:
    // Static because GTK calls it as a plain C function; the fixture arrives as the last argument,
    // the user data given when connecting.
    static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request,
                                         BootPage* self) {
        self->m_requested.emplace_back(webkit_uri_request_get_uri(request));
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, BootPage* self) {
        // The earlier stages of a load arrive through the same signal and are ignored.
        if (event == WEBKIT_LOAD_FINISHED)
            self->m_loaded = true;
    }
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                   BootPage* self) {
        // Keeps address and reason together, so that the check in open() prints both.
        self->m_load_error = std::string(uri) + ": " + error->message;
        // FALSE lets WebKit carry on with its own handling of the failure.
        return FALSE;
    }

    // The fixture's own reference, dropped in TearDown after the window is gone.
    WebKitWebContext* m_context = nullptr;
    // Borrowed: the window that contains the view keeps it alive.
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
    // Not reset anywhere, so a second open() in one test would not wait for its load.
    bool m_loaded = false;
    std::string m_load_error;
};

// The common setup: the page learns this address at start. Saving has no entry here, so it
// resolves with null and counts as accepted.
PageSetup with_address(json address) {
    return {Bridge::Present, {{"get_server_url", {Answer::resolve(address)}}}};
}

// --- Booting and the reveal of the connect form ---

TEST_F(BootPage, BootsWithTheSplashAndOneTwentyFiveSecondTimer) {
    open(with_address("http://127.0.0.1:47831"));
    // The attribute is missing while booting and appears with the reveal, so its absence is the
    // starting state the reveal tests build on.
    EXPECT_EQ(js("return document.body.hasAttribute('data-boot');"), false);
    EXPECT_EQ(text_of("bootText"), "Starting engine…");
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('connect')).display;"), "none");
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('boot')).opacity;"), "1");
    // Comparing the whole list also proves that the page started no second timer.
    EXPECT_EQ(js("return window.__qvTest.timers.map((t) => t.ms);"), json::array({kBootTimeoutMs}));
    EXPECT_EQ(errors(), json::array());
}

// The name becomes part of the test's name, so it may hold letters and digits but no spaces.
struct RevealCase {
    const char* name;
    std::vector<const char*> triggers; // "event" or "timer", in order
};

void PrintTo(const RevealCase& c, std::ostream* os) {
    *os << c.name;
}

class Reveal : public BootPage, public ::testing::WithParamInterface<RevealCase> {};

// Whatever the order or repetition of the triggers, the page must change once. Looking at the end
// state would not show a second reveal that writes the same values, so the changes themselves are
// counted.
TEST_P(Reveal, ShowsTheFormOnceAndNeverGoesBack) {
    open(with_address("http://127.0.0.1:47831"));
    // Count every change of the boot text and of the state attribute from here on.
    js(R"(
        window.changes = { text: 0, state: 0 };
        new MutationObserver((records) => { window.changes.text += records.length; })
            .observe(document.getElementById('bootText'), { childList: true, characterData: true, subtree: true });
        new MutationObserver((records) => { window.changes.state += records.length; })
            .observe(document.body, { attributes: true, attributeFilter: ['data-boot'] });
    )");
    for (const char* trigger : GetParam().triggers) {
        if (std::string(trigger) == "event")
            fail_boot();
        else
            fire_boot_timer();
    }
    EXPECT_EQ(js("return document.body.dataset.boot;"), "failed");
    EXPECT_EQ(text_of("bootText"), "Engine didn’t start");
    // Observers report a write even when the value stays the same. For EventThenTimer a repeated
    // reveal would therefore give 2 and 2 here, not 1 and 1.
    EXPECT_EQ(js("return window.changes;"), (json{{"text", 1}, {"state", 1}}));
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('connect')).display;"), "block");
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('boot')).opacity;"), "0.45");
    EXPECT_EQ(errors(), json::array());
}

// The single triggers show that either one is enough; the pairs show that the second one is
// ignored.
INSTANTIATE_TEST_SUITE_P(Triggers, Reveal,
                         ::testing::Values(RevealCase{"Event", {"event"}}, RevealCase{"Timer", {"timer"}},
                                           RevealCase{"EventThenTimer", {"event", "timer"}},
                                           RevealCase{"TimerThenEvent", {"timer", "event"}},
                                           RevealCase{"EventTwice", {"event", "event"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The shell's status and connect events ---

// Events the shell sends in order (the scripts it evaluates), and what the page shows after them.
struct ShellEventsCase {
    const char* name;
    std::vector<std::string> scripts;
    // The expected boot line after the last script, before the timer is fired.
    const char* boot_text;
    // Whether the connect form is expected at that point.
    bool form;
};

void PrintTo(const ShellEventsCase& c, std::ostream* os) {
    *os << c.name;
}

// `detail` is JavaScript source, not text to be quoted. That lets a case pass an empty object or
// null as well as a full message.
std::string status_event(const std::string& detail) {
    return "window.dispatchEvent(new CustomEvent('quorvane:status',{detail:" + detail + "}));";
}
// Takes source like status_event. This event reveals the form, whereas a status event changes just
// the boot line.
std::string connect_event(const std::string& detail) {
    return "window.dispatchEvent(new CustomEvent('quorvane:connect',{detail:" + detail + "}));";
}

class ShellEvents : public BootPage, public ::testing::WithParamInterface<ShellEventsCase> {};

// Runs the scripts in order, checks the page, and then fires the fallback timer to see that a late
// reveal does not overwrite what the shell said.
TEST_P(ShellEvents, SetTheBootLineAndShowTheForm) {
    open(with_address("http://127.0.0.1:47831"));
    for (const std::string& script : GetParam().scripts)
        js(script);
    EXPECT_EQ(text_of("bootText"), GetParam().boot_text);
    // Comparing inside the page gives a boolean even when the attribute is missing.
    EXPECT_EQ(js("return document.body.dataset.boot === 'failed';"), GetParam().form);
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('connect')).display;"),
              GetParam().form ? "block" : "none");
    // The timer's reveal afterwards keeps the shell's reason.
    fire_boot_timer();
    // Holds for the cases without a form too: a status message does not cancel the fallback.
    EXPECT_EQ(js("return document.body.dataset.boot;"), "failed");
    // A case still booting gets its first reveal from the timer, which may change the line, so the
    // text is compared just for cases that had the form already.
    if (GetParam().form) {
        EXPECT_EQ(text_of("bootText"), GetParam().boot_text);
    }
    EXPECT_EQ(errors(), json::array());
}

// A case below keeps a pointer into this string, so it must live as long as the cases do; a
// temporary would leave that pointer dangling.
const std::string kForeign = "Another user's program is listening on localhost:47831; not connecting";

// The three empty variants in one case check that a missing text, an empty text and a null detail
// all leave the line alone. The last case checks that a reason arriving after the reveal still
// replaces the default line.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ShellEvents,
    ::testing::Values(
        ShellEventsCase{
            "StatusKeepsBooting", {status_event(R"({"text":"Engine stopped"})")}, "Engine stopped", false},
        ShellEventsCase{"StatusWithoutTextChangesNothing",
                        {status_event("{}"), status_event(R"({"text":""})"), status_event("null")},
                        "Starting engine…",
                        false},
        ShellEventsCase{"ConnectShowsTheReason",
                        {connect_event(json{{"reason", kForeign}}.dump())},
                        kForeign.c_str(),
                        true},
        ShellEventsCase{"ConnectWithoutReason", {connect_event("{}")}, "Engine didn’t start", true},
        ShellEventsCase{"StoppedThenGivenUp",
                        {status_event(R"({"text":"Engine stopped"})"),
                         connect_event(R"({"reason":"The engine stopped 4 times in 5 minutes"})")},
                        "The engine stopped 4 times in 5 minutes",
                        true},
        ShellEventsCase{"BootFailedThenReason",
                        {"window.dispatchEvent(new Event('quorvane:boot-failed'));",
                         connect_event(R"({"reason":"why"})")},
                        "why",
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The address in effect fills the input ---

struct AddressCase {
    // One answer to the first question the page asks, with the input value it should lead to.
    const char* name;
    Answer answer;
    const char* shown;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class CurrentAddress : public BootPage, public ::testing::WithParamInterface<AddressCase> {};

// A number, null, an empty text and a rejection all leave the input empty, and none may surface as
// an uncaught error.
TEST_P(CurrentAddress, FillsTheInputOnlyWithANonEmptyText) {
    open({Bridge::Present, {{"get_server_url", {GetParam().answer}}}});
    EXPECT_EQ(js("return document.getElementById('url').value;"), GetParam().shown);
    EXPECT_EQ(errors(), json::array());

    // Whatever the answer was, the form works.
    type_url("https://mail.example.org");
    click_connect();
    // The full list is compared, so the page asks for the address once and sends one save, in that
    // order.
    EXPECT_EQ(calls(), json::parse(R"([{"command": "get_server_url", "args": {}},
                                      {"command": "set_server_url", "args": {"url": "https://mail.example.org"}}])"));
    EXPECT_EQ(message(), json::array({"msg ok", "Connected."}));
}

// NotAText answers with a number: filling it in by plain conversion would show 47831, so the page
// has to check the type.
INSTANTIATE_TEST_SUITE_P(
    Answers, CurrentAddress,
    ::testing::Values(AddressCase{"Address", Answer::resolve("https://mail.example.net/"),
                                  "https://mail.example.net/"},
                      AddressCase{"Empty", Answer::resolve(""), ""},
                      AddressCase{"NotAText", Answer::resolve(47831), ""},
                      AddressCase{"Null", Answer::resolve(nullptr), ""},
                      AddressCase{"Rejected", Answer::reject("settings unavailable"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the first answer to keep the page in the state before the address is known, then releases
// it and tries again.
TEST_F(BootPage, IgnoresConnectUntilTheCurrentAddressHasArrived) {
    open({Bridge::Present, {{"get_server_url", {Answer::hold()}}}});
    type_url("https://early.example.org");
    click_connect();
    press_in_input("Enter");
    // Neither the click nor the Enter key led to a save; the one call is the question asked at
    // start.
    EXPECT_EQ(calls(), json::parse(R"([{"command": "get_server_url", "args": {}}])"));
    EXPECT_EQ(message(), json::array({"msg", ""}));

    // The harness resolves the promise it has kept since the page started. js() then waits for the
    // page's reaction before the next check.
    js("window.__qvTest.release('get_server_url', 'resolve', 'https://mail.example.net');");
    // The arriving address replaces what was typed early.
    EXPECT_EQ(js("return document.getElementById('url').value;"), "https://mail.example.net");
    click_connect();
    EXPECT_EQ(calls().back(),
              json::parse(R"({"command": "set_server_url", "args": {"url": "https://mail.example.net"}})"));
}

// --- Saving an address ---

struct SaveCase {
    // One way of saving, the bridge's answer, and the look of the message that follows.
    const char* name;
    bool by_enter;
    Answer answer;
    const char* css_class;
    const char* text;
    // The text colour the browser computes for the message, which shows that the class has its
    // style and not just its name.
    const char* colour;
};

// Written the way getComputedStyle prints colours. These belong to the dark scheme that SetUp
// selects.
constexpr const char* kOkColour = "rgb(110, 231, 183)";
constexpr const char* kErrorColour = "rgb(255, 143, 163)";
constexpr const char* kTextColour = "rgb(230, 233, 242)";

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class Save : public BootPage, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(Save, SendsTheTrimmedAddressAndShowsTheOutcome) {
    const auto& param = GetParam();
    // The empty first answer leaves the input blank, so what is saved comes from the typing below.
    open({Bridge::Present, {{"get_server_url", {Answer::resolve("")}}, {"set_server_url", {param.answer}}}});
    // The input type already drops ASCII white space at either end; a no-break space and an ideographic
    // space are left for the page's own trimming.
    type_url(" \u00a0https://mail.example.org\u3000 ");
    if (param.by_enter)
        press_in_input("Enter");
    else
        click_connect();

    // Just the last call is compared; the first one is the question for the current address.
    EXPECT_EQ(calls().back(),
              json::parse(R"({"command": "set_server_url", "args": {"url": "https://mail.example.org"}})"));
    EXPECT_EQ(message(), json::array({param.css_class, param.text}));
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('msg')).color;"), param.colour);
    // A rejection text is shown as text, never as markup, and the input keeps what was typed.
    EXPECT_EQ(js("return document.getElementById('msg').children.length;"), 0);
    // The outer plain spaces are gone, dropped by the field itself, while the two wide ones
    // remain: trimming changes what is sent and not what is shown.
    EXPECT_EQ(js("return document.getElementById('url').value;"), "\u00a0https://mail.example.org\u3000");
    EXPECT_EQ(errors(), json::array());
}

// The held answers never get released, so those cases see the message while the call is still
// running, in the plain colour.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Save,
    ::testing::Values(
        SaveCase{"ClickAccepted", false, Answer::resolve(nullptr), "msg ok", "Connected.", kOkColour},
        SaveCase{"EnterAccepted", true, Answer::resolve(nullptr), "msg ok", "Connected.", kOkColour},
        SaveCase{"ClickRejected", false, Answer::reject("URL must start with http:// or https://"), "msg err",
                 "URL must start with http:// or https://", kErrorColour},
        SaveCase{"EnterRejected", true, Answer::reject("invalid URL"), "msg err", "invalid URL",
                 kErrorColour},
        SaveCase{"RejectedWithMarkup", false, Answer::reject("<b>refused</b> & gone"), "msg err",
                 "<b>refused</b> & gone", kErrorColour},
        SaveCase{"ClickPending", false, Answer::hold(), "msg", "Connecting…", kTextColour},
        SaveCase{"EnterPending", true, Answer::hold(), "msg", "Connecting…", kTextColour}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the check for Enter: a listener that saved on any key would send a second call here.
TEST_F(BootPage, OtherKeysInTheInputSendNothing) {
    open(with_address(""));
    type_url("https://mail.example.org");
    press_in_input("a");
    press_in_input("Tab");
    // The one call is the question for the address at start.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(message(), json::array({"msg", ""}));
}

TEST_F(BootPage, EachSaveResetsTheMessageAndReportsWhenItEnds) {
    // Successive answers: the first save is rejected at once and the next two stay open until the
    // test releases them.
    open({Bridge::Present,
          {{"get_server_url", {Answer::resolve("")}},
           {"set_server_url", {Answer::reject("invalid URL"), Answer::hold(), Answer::hold()}}}});
    type_url("nonsense");
    click_connect();
    EXPECT_EQ(message(), json::array({"msg err", "invalid URL"}));

    // Two saves pending at once: the message is back to plain while they run, and each reports in
    // the order the answers arrive.
    type_url("https://one.example.org");
    click_connect();
    type_url("https://two.example.org");
    press_in_input("Enter");
    // The error class of the first save must be gone as well, not just its text.
    EXPECT_EQ(message(), json::array({"msg", "Connecting…"}));
    // The harness releases the oldest held call first, so this answers the save of the first
    // address.
    js("window.__qvTest.release('set_server_url', 'resolve', null);");
    EXPECT_EQ(message(), json::array({"msg ok", "Connected."}));
    // Answers the second address. Its rejection replaces the earlier success, because the message
    // shows whichever answer came last.
    js("window.__qvTest.release('set_server_url', 'reject', 'connection refused');");
    EXPECT_EQ(message(), json::array({"msg err", "connection refused"}));
    // One question for the address plus three saves.
    EXPECT_EQ(calls().size(), 4u);
}

// --- Outside the shell ---

class WithoutBridge : public BootPage, public ::testing::WithParamInterface<Bridge> {};

// Opening the page in a plain browser must not throw, with or without a window.quorvane object.
TEST_P(WithoutBridge, WorksQuietlyWithAnEmptyInput) {
    open({GetParam(), {}});
    EXPECT_EQ(js("return document.getElementById('url').value;"), "");
    type_url("https://mail.example.org");
    click_connect();
    press_in_input("Enter");
    // A call that does nothing also fails in nothing, so the save ends as an accepted one.
    EXPECT_EQ(message(), json::array({"msg ok", "Connected."}));
    // The reveal does not depend on the bridge, so the event still works here.
    fail_boot();
    EXPECT_EQ(js("return document.body.dataset.boot;"), "failed");
    EXPECT_EQ(errors(), json::array());
}

INSTANTIATE_TEST_SUITE_P(Bridges, WithoutBridge, ::testing::Values(Bridge::Absent, Bridge::WithoutInvoke),
                         [](const auto& info) {
                             // The bridge values carry no name of their own, so the test names are
                             // made here.
                             return std::string(info.param == Bridge::Absent ? "NoGlobal" : "NoInvoke");
                         });

// --- The document itself ---

TEST_F(BootPage, DocumentCarriesItsTextsAndAttributes) {
    open(with_address(""));
    // Each row is a JavaScript expression and the value it must give. The selectors check
    // structure as well: in `.dot + #bootText` the text must directly follow the dot, and `>`
    // demands a direct child.
    const std::vector<std::pair<const char*, json>> expected = {
        {"document.documentElement.lang", "en"},
        {"document.characterSet", "UTF-8"},
        {"document.title", "Quorvane"},
        {"document.querySelector('meta[name=viewport]').content", "width=device-width, initial-scale=1"},
        {"document.querySelector('main.splash > img.logo').getAttribute('src')", "logo.png"},
        {"document.querySelector('.logo').alt", "Quorvane"},
        {"document.querySelector('.logo').draggable", false},
        {"[document.querySelector('.logo').naturalWidth, document.querySelector('.logo').naturalHeight]",
         json::array({471, 185})},
        {"document.querySelector('#boot.boot > .dot + #bootText') !== null", true},
        {"document.querySelector('main.splash > #connect.card') !== null", true},
        {"document.querySelector('#connect h1').textContent", "Connect to your Quorvane"},
        {"document.querySelector('#connect p').textContent",
         "The local engine didn’t start. Connect the window to a running instance — it reloads against it "
         "and "
         "remembers the choice."},
        {"document.querySelector('label[for=url]').textContent", "Server URL"},
        {"document.getElementById('url').type", "url"},
        {"document.getElementById('url').autocomplete", "url"},
        {"document.getElementById('url').placeholder.startsWith('https://')", true},
        {"document.getElementById('save').textContent", "Connect"},
        {"document.querySelector('#msg.msg').textContent", ""},
        {"document.querySelector('.hint').textContent",
         "Self-hosting? See docs/DEPLOYMENT.md. Local dev server: http://localhost:3000. Override at launch "
         "with "
         "QUORVANE_URL."},
        {"[...document.querySelectorAll('.hint > code')].map((c) => c.textContent)",
         json::array({"docs/DEPLOYMENT.md", "http://localhost:3000", "QUORVANE_URL"})},
        {"document.querySelector('footer.credit').textContent", "Crafted by Ostrevane"},
        {"document.querySelector('.credit > b').textContent", "Ostrevane"},
        {"getComputedStyle(document.querySelector('.credit')).position", "fixed"},
        {"document.querySelectorAll('script').length", 1},
        {"document.querySelector('script').type", "module"},
    };
    // The expression is added to a failure, since all rows share this line.
    for (const auto& [expression, value] : expected)
        EXPECT_EQ(js(std::string("return ") + expression + ";"), value) << expression;
}

TEST_F(BootPage, LoadsNothingButItselfAndItsLogo) {
    open(with_address(""));
    // Open the form too, so that anything it would fetch (a font, an image) is requested as well.
    fail_boot();
    // Focus applies the ring styles, which could also refer to something to fetch.
    js("document.getElementById('url').focus();");
    const std::vector<std::string> expected = {file_uri(kPageDir / "index.html"),
                                               file_uri(kPageDir / "logo.png")};
    // Order and length count: the document first, then the logo, nothing more. The harness is
    // injected and not loaded, so it has no entry.
    EXPECT_EQ(m_requested, expected);
}

// The snapshots are kept when QV_BOOTPAGE_SNAPSHOT_DIR names a folder, for looking at the page by eye.
TEST_F(BootPage, RendersDarkAndShowsTheCardWhenFailed) {
    open(with_address(""));
    // Paused animations keep the picture from changing between the snapshots.
    js("document.getAnimations().forEach((a) => a.pause());");
    // Null when the variable is not set; the pictures are then checked but not written.
    const char* keep = std::getenv("QV_BOOTPAGE_SNAPSHOT_DIR");

    // Reads one pixel as red, green and blue. It assumes four bytes per pixel in the machine's
    // byte order, with alpha on top. Rows are found by the stride, which may be wider than the
    // visible pixels; memcpy avoids reading through a cast pointer. For x = 4 and y = 856 the
    // offset is 856 strides plus 16 bytes.
    auto pixel = [](cairo_surface_t* surface, int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        std::uint32_t argb;
        std::memcpy(&argb, data + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
        return std::array<int, 3>{int((argb >> 16) & 0xff), int((argb >> 8) & 0xff), int(argb & 0xff)};
    };
    cairo_surface_t* booting = snapshot();
    ASSERT_NE(booting, nullptr);
    // Cairo requires pending drawing to be flushed before the pixel memory is read directly.
    cairo_surface_flush(booting);
    // A display scaled by 2 would give a larger image and shift the probes, so this stops the test
    // before any pixel is read.
    ASSERT_EQ(cairo_image_surface_get_width(booting), kViewWidth);
    ASSERT_EQ(cairo_image_surface_get_height(booting), kViewHeight);
    // Far from both glows the background is the page's base colour.
    EXPECT_EQ(pixel(booting, 4, kViewHeight - 4), (std::array<int, 3>{0x07, 0x09, 0x0f}));
    if (keep)
        cairo_surface_write_to_png(booting, (std::string(keep) + "/bootpage-booting.png").c_str());

    // The same page goes on to the failed state, so the second picture differs by the reveal
    // alone.
    fail_boot();
    cairo_surface_t* failed = snapshot();
    ASSERT_NE(failed, nullptr);
    cairo_surface_flush(failed);
    // The card's translucent white gradient lightens the page inside its padding, beside the text;
    // outside its left edge its shadow darkens it.
    json probe =
        js("const r = document.getElementById('connect').getBoundingClientRect();"
           "return [Math.round(r.left + 14), Math.round(r.left - 30), Math.round(r.top + r.height / 2)];");
    // Positions measured from the card's real box: 14 pixels inside its left edge, 30 outside, at
    // half its height.
    const int inside_x = probe[0], outside_x = probe[1], probe_y = probe[2];
    auto inside = pixel(failed, inside_x, probe_y);
    auto outside = pixel(failed, outside_x, probe_y);
    // The margin is on the sum of the three channels, so 12 means about 4 steps per channel:
    // enough to ignore rounding in the blend.
    EXPECT_GT(inside[0] + inside[1] + inside[2], outside[0] + outside[1] + outside[2] + 12);
    if (keep)
        cairo_surface_write_to_png(failed, (std::string(keep) + "/bootpage-failed.png").c_str());

    // The focused input shows its ring.
    js("document.getElementById('url').focus();");
    // Colour and shadow are compared in the form the browser prints, with the shadow's colour
    // first.
    EXPECT_EQ(js("const s = getComputedStyle(document.getElementById('url')); return [s.borderTopColor, "
                 "s.boxShadow];"),
              json::array({"rgb(77, 148, 255)", "rgba(77, 148, 255, 0.2) 0px 0px 0px 3px"}));
    // This picture has no pixel checks, so it is taken just when it will be kept.
    if (keep) {
        cairo_surface_t* focused = snapshot();
        if (focused) {
            cairo_surface_write_to_png(focused, (std::string(keep) + "/bootpage-focused.png").c_str());
            cairo_surface_destroy(focused);
        }
    }

    // snapshot() hands over ownership, so both surfaces are freed once the last reading is done.
    cairo_surface_destroy(booting);
    cairo_surface_destroy(failed);
}

// A light desktop gets the light colouring: base colour, text, and the outcome colours; the layout is
// the dark one's.
TEST_F(BootPage, RendersLightOnALightDesktop) {
    // Overrides the dark choice of SetUp before the page exists, so it is light from its first
    // frame.
    set_dark(false);
    open(with_address(""));
    js("document.getAnimations().forEach((a) => a.pause());");
    cairo_surface_t* booting = snapshot();
    ASSERT_NE(booting, nullptr);
    cairo_surface_flush(booting);
    const unsigned char* data = cairo_image_surface_get_data(booting);
    std::uint32_t argb;
    // The same spot as in the dark test, column 4 and row 856: 4 * 4 is four pixels of four bytes.
    std::memcpy(&argb, data + (kViewHeight - 4) * cairo_image_surface_get_stride(booting) + 4 * 4, 4);
    // The mask drops the alpha byte and leaves red, green and blue.
    EXPECT_EQ(argb & 0xffffff, 0xf4f6fbu);
    cairo_surface_destroy(booting);
    EXPECT_EQ(js("return getComputedStyle(document.body).color;"), "rgb(23, 32, 51)");
    // The shown box is 470 wide although the file is 471: the layout size is checked here, the
    // file's own size in the logo test.
    EXPECT_EQ(js("const l = document.querySelector('.logo').getBoundingClientRect();"
                 "return [Math.round(l.width), Math.round(l.height)];"),
              json::array({470, 185}));
    // The reveal has to work in this scheme too, not just the colours.
    fail_boot();
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('connect')).display;"), "block");
}

// --- The logo file ---

TEST(BootPageLogo, IsA471By185RgbaPngWith8BitChannels) {
    // Needs no display or web view, so this is a plain test outside the fixture. Binary mode keeps
    // the bytes as they are.
    std::ifstream file(kPageDir / "logo.png", std::ios::binary);
    ASSERT_TRUE(file) << "ui/logo.png is missing";
    // 33 bytes cover the signature (8) and the whole first chunk: length (4), type (4), data (13)
    // and checksum (4).
    std::vector<unsigned char> head(33);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Stops on a shorter file, so the fixed offsets below refer to bytes that were really read.
    ASSERT_EQ(file.gcount(), 33);
    // PNG stores numbers with the highest byte first, whatever the machine does. The bytes 00 00
    // 01 D7 give 256 + 215 = 471.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
               std::uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    // Includes both line-end characters, so a logo damaged by a text conversion fails here.
    const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(std::vector<unsigned char>(head.begin(), head.begin() + 8), signature);
    EXPECT_EQ(be32(8), 13u); // IHDR length
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "IHDR");
    // The chunk's data starts at byte 16: width first, height four bytes later, then the
    // single-byte fields from 24 on.
    EXPECT_EQ(be32(16), 471u);
    EXPECT_EQ(be32(20), 185u);
    EXPECT_EQ(head[24], 8); // bit depth
    EXPECT_EQ(head[25], 6); // colour type: truecolour with alpha
    EXPECT_EQ(head[28], 0); // not interlaced
}

} // namespace
