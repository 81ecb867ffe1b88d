/*
 * Exercises the numbered handles a document holds: each belongs to one document and one kind, is
 * capped per kind, and is freed when it is closed or its document goes. Event listeners are such
 * handles too, so the later tests drive listening, emitting and the event commands on top of the
 * same store. Results are read from one log, where the fakes write the scripts they were given and
 * the resources write their release. A window's document has to be opened before handles can be
 * added to it, and opening another ends the one before.
 */
#include "webview_shell/page_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"
#include "shell_fakes.h"
#include "webview_shell/event_facility.h"
#include "webview_shell/page_events.h"

namespace quorvane::shell {
namespace {

using test_support::FailedWith;
using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::Log;
using test_support::Succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A resource that says when it has been freed.
template <const char* Kind>
class Flagged final : public PageResource {
public:
    // The kind has to be known from the type alone, because a failed lookup has no object to ask
    // and still names the kind in its error. kind() gives the same text for an object held through
    // its base.
    static constexpr std::string_view kKind = Kind;
    explicit Flagged(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // Runs when the last shared owner lets go, so a "freed" line in the log shows that nothing
    // holds the resource any more.
    ~Flagged() override { m_log.push_back("freed " + m_name); }
    std::string_view kind() const override { return kKind; }

private:
    Log& m_log;
    std::string m_name;
};
// A string literal cannot be a template argument, but the address of an array with static storage
// can, hence these named arrays.
constexpr char kImage[] = "image";
constexpr char kMenu[] = "menu";
using Image = Flagged<kImage>;
using Menu = Flagged<kMenu>;

struct Fixture {
    // Declared first and so destroyed last, because the app and the resources hold references to
    // it and a resource still writes to it in its destructor.
    Log log;
    FakeApp app{log};
    // The store is found through the app, so handle_arg and the event facility, which are given
    // the same app, work on the same handles.
    PageDocuments& documents = page_documents(app);
    FakeWindow& main = app.add_window("main");

    // Takes the window's next serial and shows that document in the fake window. A second call for
    // the same window ends its earlier document and frees what that one held, as a navigation
    // does.
    DocumentRef open(FakeWindow& window) {
        const uint64_t serial = documents.next_document(window.label());
        window.show_document(serial);
        return DocumentRef{window.label(), serial};
    }
    // The store gets the only lasting reference to the image, so the image is freed when the store
    // drops it. If the add fails, the failure is recorded and 0 comes back, which no lookup
    // accepts as a handle.
    uint32_t add_image(const DocumentRef& doc, const std::string& name, std::size_t cap = 8) {
        auto handle = documents.add(doc, std::make_shared<Image>(log, name), cap);
        EXPECT_THAT(handle, Succeeded());
        return handle.value_or(0);
    }
};

TEST(PageDocumentsTest, HandlesAreTheDocumentsOwnAndOfOneKind) {
    Fixture f;
    const DocumentRef first = f.open(f.main);
    const uint32_t a = f.add_image(first, "a");
    const uint32_t b = f.add_image(first, "b");
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_THAT(f.documents.find<Image>(first, a), Succeeded());
    // The same number in another window's document, as another kind, or never handed out is unknown.
    auto& other = f.app.add_window("other");
    const DocumentRef elsewhere = f.open(other);
    EXPECT_THAT(f.documents.find<Image>(elsewhere, a),
                FailedWith("unknown image handle " + std::to_string(a)));
    EXPECT_THAT(f.documents.find<Menu>(first, a), FailedWith("unknown menu handle " + std::to_string(a)));
    EXPECT_THAT(f.documents.find<Image>(first, 0), FailedWith("unknown image handle 0"));
    // close works on a handle of whatever kind and so says "resource" in its error, while
    // close_kind names the kind it was asked for.
    EXPECT_THAT(f.documents.close(elsewhere, a), FailedWith("unknown resource handle " + std::to_string(a)));
    EXPECT_THAT(f.documents.close_kind<Menu>(first, a),
                FailedWith("unknown menu handle " + std::to_string(a)));
    // None of the refused calls freed anything, though both images are held.
    EXPECT_THAT(f.log, IsEmpty());

    EXPECT_THAT(f.documents.close(first, a), Succeeded());
    EXPECT_THAT(f.log, ElementsAre("freed a"));
    EXPECT_THAT(f.documents.close(first, a), FailedWith("unknown resource handle " + std::to_string(a)));
    // A handle is never handed out again in the run, in any document.
    const uint32_t c = f.add_image(elsewhere, "c");
    // b was the last number given out. c lies above it even though a was closed in between and c
    // belongs to another window, so closed numbers are not filled again and documents do not count
    // separately.
    EXPECT_GT(c, b);
}

TEST(PageDocumentsTest, CapsCountEachKindPerDocument) {
    Fixture f;
    const DocumentRef doc = f.open(f.main);
    f.add_image(doc, "a", 2);
    f.add_image(doc, "b", 2);
    // The cap comes with each add and is compared with what the document already holds of that
    // kind. Two images against a cap of 2 leave no room for a third.
    EXPECT_THAT(f.documents.add(doc, std::make_shared<Image>(f.log, "c"), 2),
                FailedWith("image limit reached: a document may hold 2"));
    // The refused one was never kept; other kinds and other documents have their own count.
    EXPECT_THAT(f.log, ElementsAre("freed c"));
    EXPECT_THAT(f.documents.add(doc, std::make_shared<Menu>(f.log, "m"), 2), Succeeded());
    auto& other = f.app.add_window("other");
    const DocumentRef elsewhere = f.open(other);
    EXPECT_THAT(f.documents.add(elsewhere, std::make_shared<Image>(f.log, "d"), 2), Succeeded());
    // The menu in the same document and the image in the other window are not counted here.
    EXPECT_EQ(f.documents.count(doc, "image"), 2u);
}

TEST(PageDocumentsTest, ADocumentThatGoesFreesWhatItHeldAndNothingElse) {
    Fixture f;
    std::vector<DocumentRef> gone;
    // Collects each report, so the checks below see how often a document was reported gone and in
    // which order.
    f.documents.on_gone([&](const DocumentRef& doc) { gone.push_back(doc); });
    auto& other = f.app.add_window("other");
    const DocumentRef kept = f.open(other);
    f.add_image(kept, "kept");
    const DocumentRef first = f.open(f.main);
    const uint32_t a = f.add_image(first, "a");
    f.add_image(first, "b");

    // The window's next document (a navigation, a reload, a crash of its web process).
    const DocumentRef second = f.open(f.main);
    EXPECT_NE(second.serial, first.serial);
    // Both images go with their document, and the test does not fix an order between them.
    EXPECT_THAT(f.log, ::testing::UnorderedElementsAre("freed a", "freed b"));
    EXPECT_THAT(gone, ElementsAre(first));
    EXPECT_FALSE(f.documents.live(first));
    EXPECT_THAT(f.documents.find<Image>(second, a), FailedWith("unknown image handle " + std::to_string(a)));
    // An answer that comes after its document went keeps nothing.
    EXPECT_THAT(f.documents.add(first, std::make_shared<Image>(f.log, "late"), 8),
                FailedWith("the calling document is gone"));
    // A refused resource has to be freed at once: its document has already gone, so no later event
    // would release it.
    EXPECT_EQ(f.log.back(), "freed late");

    // The window goes: its document goes, once.
    f.log.clear();
    f.add_image(second, "c");
    f.documents.gone(second);
    // A repeated gone changes nothing: the log keeps its single line and the second document is
    // reported once.
    f.documents.gone(second);
    EXPECT_THAT(f.log, ElementsAre("freed c"));
    EXPECT_THAT(gone, ElementsAre(first, second));
    EXPECT_TRUE(f.documents.live(kept));
}

TEST(PageDocumentsTest, HandleArgumentReadsTheCallersHandle) {
    Fixture f;
    const DocumentRef doc = f.open(f.main);
    const uint32_t a = f.add_image(doc, "a");
    // Builds a call from the main window with a serial of the test's choice, so a valid handle can
    // be sent as if by another document.
    auto call = [&](nlohmann::json args, uint64_t serial) {
        return Invocation{"image.size", std::move(args), "main", "", true, serial};
    };
    EXPECT_THAT(handle_arg<Image>(f.app, call({{"image", a}}, doc.serial), "image"), Succeeded());
    EXPECT_THAT(handle_arg<Image>(f.app, call({}, doc.serial), "image"),
                FailedWith("missing required argument 'image'"));
    // A number written as a string is refused, not converted.
    EXPECT_THAT(handle_arg<Image>(f.app, call({{"image", "1"}}, doc.serial), "image"),
                FailedWith(HasSubstr("invalid argument 'image'")));
    // No document was opened under this serial, so the handle that is good for doc is unknown
    // here.
    EXPECT_THAT(handle_arg<Image>(f.app, call({{"image", a}}, doc.serial + 1), "image"),
                FailedWith("unknown image handle " + std::to_string(a)));
}

// What the window's page was given, one script per listener.
std::vector<nlohmann::json> delivered(const Log& log) {
    std::vector<nlohmann::json> details;
    const std::string prefix = "window.dispatchEvent(new CustomEvent('quorvane:event',{detail:";
    for (const std::string& line : log) {
        auto at = line.find(prefix);
        if (at == std::string::npos)
            continue;
        // The JSON lies between the prefix and the last three characters, which close the detail
        // object, the CustomEvent and the dispatchEvent call.
        auto detail =
            nlohmann::json::parse(line.substr(at + prefix.size(), line.size() - at - prefix.size() - 3));
        // The text before the script says which document got it. at - 1 drops the one separating
        // character, so for serial 5 this is "eval_in_document 5".
        detail["to"] = line.substr(0, at - 1);
        details.push_back(std::move(detail));
    }
    return details;
}

TEST(PageEventsTest, ListenersHearTheirEventsInTheirOwnDocumentOnly) {
    Fixture f;
    PageEvents& events = page_events(f.app);
    auto& other = f.app.add_window("other");
    const DocumentRef there = f.open(other);
    const DocumentRef here = f.open(f.main);
    const uint32_t mine = events.listen(here, "inbox.changed").value();
    const uint32_t theirs = events.listen(there, "inbox.changed").value();
    // Listens in the same document for another name, so the first emit below must not reach it.
    events.listen(here, "something.else").value();
    std::vector<std::pair<nlohmann::json, std::optional<DocumentRef>>> heard;
    events.subscribe("inbox.changed",
                     [&](const nlohmann::json& payload, const std::optional<DocumentRef>& source) {
                         heard.emplace_back(payload, source);
                     });

    events.emit("inbox.changed", {{"unread", 3}}, std::nullopt, here);
    const auto to = [](const DocumentRef& d) { return "eval_in_document " + std::to_string(d.serial); };
    // ElementsAre fixes the order too: here it follows the order in which the two began to listen,
    // not the order in which their documents were opened.
    EXPECT_THAT(delivered(f.log), ElementsAre(nlohmann::json{{"event", "inbox.changed"},
                                                             {"payload", {{"unread", 3}}},
                                                             {"listener", mine},
                                                             {"to", to(here)}},
                                              nlohmann::json{{"event", "inbox.changed"},
                                                             {"payload", {{"unread", 3}}},
                                                             {"listener", theirs},
                                                             {"to", to(there)}}));
    // The native subscriber is called once per emit, although two page listeners heard it, and is
    // told the source document.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].second, here);

    // To one window's pages, and to one document.
    f.log.clear();
    events.emit("inbox.changed", nullptr, "other");
    events.deliver(here, "something.else", "x");
    // The size is asserted first because the next lines index into the list.
    ASSERT_EQ(delivered(f.log).size(), 2u);
    EXPECT_EQ(delivered(f.log)[0]["listener"], theirs);
    EXPECT_EQ(delivered(f.log)[1]["to"], to(here));

    // After the window's next document nothing reaches the old listeners, nor the new document.
    f.log.clear();
    const DocumentRef next = f.open(f.main);
    events.emit("inbox.changed", 1);
    events.deliver(here, "something.else", 2);
    // One event is left of the two sent: the emit still reaches the other window, while deliver
    // names a document that has gone and so reaches nobody.
    ASSERT_EQ(delivered(f.log).size(), 1u);
    EXPECT_EQ(delivered(f.log)[0]["to"], to(there));
    EXPECT_THAT(events.unlisten(next, mine), FailedWith("unknown listener handle " + std::to_string(mine)));
    EXPECT_EQ(f.documents.count(next, "listener"), 0u);
}

TEST(PageEventsTest, UnlistenAndBounds) {
    Fixture f;
    PageEvents& events = page_events(f.app);
    const DocumentRef doc = f.open(f.main);
    const uint32_t id = events.listen(doc, "a").value();
    EXPECT_THAT(events.unlisten(doc, id), Succeeded());
    EXPECT_THAT(events.unlisten(doc, id), FailedWith("unknown listener handle " + std::to_string(id)));
    events.emit("a", nullptr);
    EXPECT_THAT(delivered(f.log), IsEmpty());
    // resources.close frees a listener as well.
    const uint32_t again = events.listen(doc, "a").value();
    EXPECT_THAT(f.documents.close(doc, again), Succeeded());
    events.emit("a", nullptr);
    EXPECT_THAT(delivered(f.log), IsEmpty());

    // The length limit counts bytes, and the first failing length is 129. Spaces, quotes and
    // non-ASCII letters are refused as well.
    const struct {
        std::string name;
        std::string error;
    } bad[] = {
        {"", "invalid argument 'event': expected a non-empty event name"},
        {std::string(kMaxEventNameBytes + 1, 'a'),
         "invalid argument 'event': expected an event name of at most 128 bytes"},
        {"a b", "invalid argument 'event': expected an event name of letters, digits and punctuation"},
        {"a'b", "invalid argument 'event': expected an event name of letters, digits and punctuation"},
        {"caf\xc3\xa9",
         "invalid argument 'event': expected an event name of letters, digits and punctuation"},
    };
    for (const auto& b : bad)
        EXPECT_THAT(events.listen(doc, b.name), FailedWith(b.error)) << b.name;
    EXPECT_THAT(events.listen(doc, std::string(kMaxEventNameBytes, 'a')), Succeeded());

    // Starts at 1 because the listener with the longest allowed name already holds a place, while
    // the two freed earlier no longer count. The loop adds 255 to make 256, so the next one is
    // refused.
    for (std::size_t i = 1; i < kMaxListenersPerDocument; ++i)
        ASSERT_THAT(events.listen(doc, "n"), Succeeded());
    EXPECT_THAT(events.listen(doc, "n"), FailedWith("listener limit reached: a document may hold 256"));
}

TEST(EventFacilityTest, ListensEmitsAndRefusesBadArguments) {
    Fixture f;
    const DocumentRef doc = f.open(f.main);
    auto facility = make_event_facility();
    // invoke gives an empty optional for an operation that is not its own. Each operation sent
    // through here must be served, and the stand-by error keeps the test going if one is not.
    auto call = [&](std::string op, nlohmann::json args) {
        auto result =
            facility->invoke(f.app, f.main, Invocation{op, std::move(args), "main", "", true, doc.serial});
        EXPECT_TRUE(result.has_value()) << op;
        return result.value_or(CommandResult(make_error("not handled")));
    };
    const uint32_t listener = call("event.listen", {{"event", "inbox.changed"}}).value().get<uint32_t>();
    // The short name "window-shown" listens for the event "app.window-shown". The full name is
    // refused, as a row below shows.
    const uint32_t shown = call("app.register_listener", {{"event", "window-shown"}}).value().get<uint32_t>();
    EXPECT_THAT(call("event.emit", {{"event", "inbox.changed"}, {"payload", {1, 2}}}), Succeeded());
    EXPECT_THAT(call("event.emit_to", {{"target", "main"}, {"event", "inbox.changed"}}), Succeeded());
    page_events(f.app).emit("app.window-shown", {{"window", "main"}});
    const auto heard = delivered(f.log);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0]["payload"], nlohmann::json({1, 2}));
    // A payload that was left out arrives as null.
    EXPECT_EQ(heard[1]["payload"], nullptr);
    EXPECT_EQ(heard[2]["event"], "app.window-shown");
    EXPECT_EQ(heard[2]["listener"], shown);

    // In the row for "big" the text alone is as long as the limit, and the two quotes JSON puts
    // around it take it over. The row for event.unlisten uses listener + 100, a number not yet
    // handed out.
    const struct {
        std::string op;
        nlohmann::json args;
        std::string error;
    } bad[] = {
        {"event.listen", nlohmann::json::object(), "missing required argument 'event'"},
        {"event.listen", {{"event", 3}}, "invalid argument 'event': expected a string"},
        {"event.emit",
         {{"event", "menu.clicked"}},
         "invalid argument 'event': names starting with 'menu.' are the shell's own"},
        {"event.emit",
         {{"event", "quorvane:compose"}},
         "invalid argument 'event': names starting with 'quorvane:' are the shell's own"},
        {"event.emit",
         {{"event", "big"}, {"payload", std::string(kMaxEventPayloadBytes, 'x')}},
         "invalid argument 'payload': expected at most 1 MiB of JSON"},
        {"event.emit_to", {{"event", "a"}}, "missing required argument 'target'"},
        {"event.emit_to",
         {{"target", "settings"}, {"event", "a"}},
         "invalid argument 'target': no window labelled 'settings'"},
        {"event.unlisten",
         {{"listener", listener + 100}},
         "unknown listener handle " + std::to_string(listener + 100)},
        {"app.register_listener",
         {{"event", "app.window-shown"}},
         "invalid argument 'event': expected one of window-shown, window-hidden, window-focused, "
         "window-blurred, "
         "theme-changed, exit-requested"},
        {"app.remove_listener", {}, "missing required argument 'listener'"},
        {"resources.close", {{"handle", 0}}, "unknown resource handle 0"},
    };
    f.log.clear();
    // The dump is cut to 80 characters, or the oversized payload would fill the failure message.
    for (const auto& b : bad)
        EXPECT_THAT(call(b.op, b.args), FailedWith(b.error)) << b.op << " " << b.args.dump().substr(0, 80);
    // The log was cleared before the loop, so an empty result shows that no refused call sent
    // anything.
    EXPECT_THAT(delivered(f.log), IsEmpty());

    EXPECT_THAT(call("app.remove_listener", {{"listener", shown}}), Succeeded());
    EXPECT_THAT(call("resources.close", {{"handle", listener}}), Succeeded());
    EXPECT_EQ(f.documents.count(doc, "listener"), 0u);
    // An operation the facility does not know gives no result at all rather than an error, so a
    // caller can tell "not mine" from "failed".
    EXPECT_FALSE(facility->invoke(f.app, f.main, Invocation{"app.name", {}, "main", "", true, doc.serial}));
}

} // namespace
} // namespace quorvane::shell
