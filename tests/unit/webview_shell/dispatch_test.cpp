/*
 * Sends page calls through the shell's permission checks to commands and facilities, with a fake
 * app and window. The first suite hands dispatch_invocation a ready Invocation, one test per table
 * row; the second hands dispatch_message the raw argument text together with the address the
 * window shows. Both check against the same permission set read from the source tree. Commands and
 * the facility write to one log, so a row can check the answer as well as whether a handler ran.
 * The tests read the answer right after the dispatch call returns, so the callback must have run
 * by then.
 */
#include "webview_shell/dispatch.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using test_support::Succeeded;

using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::Log;

// The permission set the product ships, so the table below checks the real grants.
const PermissionSet& product_permissions() {
    // Parsed at the first call and then shared by the later tests in the process, so a failed read
    // is reported only in the test that came first.
    static const PermissionSet set = [] {
        std::ifstream in(std::string(QV_SOURCE_DIR) + "/config/permissions.json");
        std::stringstream text;
        // A file that could not be opened raises no error here. The text just stays empty and goes
        // to the parser like that.
        text << in.rdbuf();
        auto parsed = PermissionSet::from_json(text.str());
        // A fatal ASSERT would not compile in a lambda that returns a value. After a failure the
        // line below returns an empty set instead of dereferencing a result that holds an error.
        EXPECT_THAT(parsed, Succeeded());
        return parsed ? std::move(*parsed) : PermissionSet{};
    }();
    return set;
}

// Handles "window.*" by recording the operation, like the real window facility acting on the window.
class RecordingFacility final : public Facility {
public:
    explicit RecordingFacility(Log& log) : m_log(log) {}
    std::string_view name() const override { return "window"; }
    // An empty optional means the call is not for this facility, which is different from an answer
    // that is an error. With this as the one facility, "menu.new" ends as "menu.new not found".
    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
        if (!call.command.starts_with("window."))
            return std::nullopt;
        // The "facility " prefix, against "command " in the registered commands, shows in the log
        // which route a call took.
        m_log.push_back("facility " + call.command);
        return CommandResult(nlohmann::json("done"));
    }

private:
    // Not owned. Each test declares its log before the facilities, so the log is destroyed after
    // them.
    Log& m_log;
};

// Rows fill this by position, so a new or moved field means changing every row. The outcome is the
// dumped JSON on success, which is why a string result carries its own quotes, as in "\"done\"".
struct Case {
    const char* name;
    const char* window;
    const char* page;
    bool top_frame;
    const char* https_origin;
    const char* command;
    nlohmann::json args;
    // Either the result's JSON text or the rejection text.
    bool ok;
    const char* outcome;
    const char* recorded; // what reached a handler, "" for nothing
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* kBoot = "quorvane://app/index.html";
// The port counts: the table has the same host at port 47832 refused.
constexpr const char* kLocal = "http://127.0.0.1:47831/inbox";

class Dispatch : public ::testing::TestWithParam<Case> {};

TEST_P(Dispatch, ChecksThenRunsOrRefuses) {
    const Case& c = GetParam();
    // Declared first because the fakes, the command lambdas and the facility refer to it, so it
    // must outlive them.
    Log log;
    FakeApp app(log);
    FakeWindow& window = app.add_window(c.window);
    CommandDispatcher commands;
    commands.add("get_server_url", [&](App&, const nlohmann::json&) -> CommandResult {
        log.push_back("command get_server_url");
        return nlohmann::json("http://127.0.0.1:47831");
    });
    commands.add("set_server_url", [&](App&, const nlohmann::json& args) -> CommandResult {
        log.push_back("command set_server_url");
        auto url = string_arg(args, "url");
        if (!url)
            return std::unexpected(url.error());
        return make_error("URL must start with http:// or https://");
    });
    std::vector<std::unique_ptr<Facility>> facilities;
    facilities.push_back(std::make_unique<RecordingFacility>(log));

    const Invocation call{c.command, c.args, c.window, c.page, c.top_frame};
    std::optional<CommandResult> answered;
    dispatch_invocation(app, window, call, product_permissions(), c.https_origin, commands, facilities,
                        [&](CommandResult r) { answered = std::move(r); });
    // Has to be fatal, since the next statement dereferences the optional.
    ASSERT_TRUE(answered.has_value()) << "answered at once";
    const CommandResult result = std::move(*answered);

    // Stops the row when success and refusal are mixed up, and prints what came back, so the text
    // comparison below only meets the expected kind.
    ASSERT_EQ(result.has_value(), c.ok) << (result ? result->dump() : result.error().message);
    EXPECT_EQ(result ? result->dump() : result.error().message, c.outcome);
    // front() on an empty log would be undefined, so an empty log is turned into the "" that rows
    // use for nothing.
    const std::string recorded = log.empty() ? "" : log.front();
    EXPECT_EQ(recorded, c.recorded);
    // The line above looks at the first entry only; this one catches a call that reached two
    // handlers.
    EXPECT_LE(log.size(), 1u);
}

// A default json value is null, so the empty object has to be asked for. The row that passes an
// array shows that a call needs an object.
const nlohmann::json kNoArgs = nlohmann::json::object();

// The refusal texts show the order of the checks. "window.teleport" would be answered by the
// recording facility, which takes any "window." name, so its empty log proves that permission is
// decided first. "menu.new" passes that check and fails only because no facility takes it, hence
// "not found" and not "not allowed". The lambda at the end makes row names part of the test names,
// so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Calls, Dispatch,
    ::testing::Values(Case{"BootPageReadsAddress", "main", kBoot, true, "", "get_server_url", kNoArgs, true,
                           "\"http://127.0.0.1:47831\"", "command get_server_url"},
                      Case{"LocalEngineReadsAddress", "main", kLocal, true, "", "get_server_url", kNoArgs,
                           true, "\"http://127.0.0.1:47831\"", "command get_server_url"},
                      Case{"RejectionTextPassedOn",
                           "main",
                           kBoot,
                           true,
                           "",
                           "set_server_url",
                           {{"url", "ftp://x"}},
                           false,
                           "URL must start with http:// or https://",
                           "command set_server_url"},
                      Case{"MissingArgument", "main", kBoot, true, "", "set_server_url", kNoArgs, false,
                           "missing required argument 'url'", "command set_server_url"},
                      Case{"ArgumentsNotAnObject", "main", kBoot, true, "", "get_server_url",
                           nlohmann::json::array(), false, "arguments must be an object", ""},
                      Case{"UnknownCommand", "main", kBoot, true, "", "get_everything", kNoArgs, false,
                           "command get_everything not found", ""},
                      Case{"OtherPortGetsNothing", "main", "http://127.0.0.1:47832/", true, "",
                           "get_server_url", kNoArgs, false,
                           "command get_server_url not allowed on this page", ""},
                      Case{"SubFrameGetsNothing", "main", kLocal, false, "", "get_server_url", kNoArgs, false,
                           "command get_server_url not allowed on this page", ""},
                      Case{"OtherWindowGetsNothing", "second", kBoot, true, "", "get_server_url", kNoArgs,
                           false, "command get_server_url not allowed on this page", ""},
                      Case{"HttpsServerInEffect", "main", "https://mail.example.com/inbox", true,
                           "https://mail.example.com", "get_server_url", kNoArgs, true,
                           "\"http://127.0.0.1:47831\"", "command get_server_url"},
                      Case{"OtherHttpsHost",
                           "main",
                           "https://evil.example.net/",
                           true,
                           "https://mail.example.com",
                           "set_server_url",
                           {{"url", "https://evil.example.net"}},
                           false,
                           "command set_server_url not allowed on this page",
                           ""},
                      Case{"GrantedOperationRuns", "main", kLocal, true, "", "window.show", kNoArgs, true,
                           "\"done\"", "facility window.show"},
                      Case{"RefusedOperation", "main", kLocal, true, "", "window.close", kNoArgs, false,
                           "window.close not allowed on this page", ""},
                      Case{"RefusedResize",
                           "main",
                           kBoot,
                           true,
                           "",
                           "window.set_size",
                           {{"width", 10}, {"height", 10}},
                           false,
                           "window.set_size not allowed on this page",
                           ""},
                      Case{"UnlistedOperation", "main", kLocal, true, "", "window.teleport", kNoArgs, false,
                           "window.teleport not allowed on this page", ""},
                      Case{"GrantedButNotOffered", "main", kLocal, true, "", "menu.new", kNoArgs, false,
                           "menu.new not found", ""},
                      Case{"OperationFromOtherPort", "main", "http://localhost:8080/", true, "",
                           "window.show", kNoArgs, false, "window.show not allowed on this page", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Calls straight off the bridge: which document is calling, and how much it sends, are decided before
// the arguments are read.
TEST(DispatchMessageTest, RefusesStaleOrForeignDocumentsAndOversizedCallsUnread) {
    // The wrapper takes 8 bytes, 6 for {"v":" and 2 for "}, so limit - 8 letters fill the limit
    // exactly and limit - 7 go one byte over.
    const std::string within_limit = "{\"v\":\"" + std::string(bridge::kMaxArgumentsBytes - 8, 'a') + "\"}";
    const std::string over_limit = "{\"v\":\"" + std::string(bridge::kMaxArgumentsBytes - 7, 'a') + "\"}";
    // Guards the arithmetic above: if the wrapper text changed, the two size rows would no longer
    // sit on either side of the limit.
    ASSERT_EQ(within_limit.size(), bridge::kMaxArgumentsBytes);
    const std::string long_name(bridge::kMaxCommandBytes + 1, 'x');
    constexpr std::string_view kForeign = "http://evil.example/";
    // Several rows hold views into within_limit, over_limit and long_name, so those strings must
    // stay declared before the table.
    struct Case {
        const char* name;
        // Address of the document that made the call, which is judged together with the one shown.
        // Paths may differ, as with /a and /b#c on one origin, but a foreign address in either
        // place gets the call refused.
        std::string_view document;
        std::string_view shown;
        std::string_view command;
        std::string_view args;
        const char* outcome; // the result's JSON text, or the rejection text
    } cases[] = {
        {"ShownAdmittedDocument", kLocal, kLocal, "get_server_url", "{}", "\"http://127.0.0.1:47831\""},
        {"AddressChangedWithinTheDocument", "http://127.0.0.1:47831/a", "http://127.0.0.1:47831/b#c",
         "window.show", "{}", "\"done\""},
        {"BootPage", kBoot, kBoot, "get_server_url", "{}", "\"http://127.0.0.1:47831\""},
        // A foreign document that is navigating to the engine speaks for itself, before and after.
        {"ForeignDocumentWhileEngineLoads", kForeign, kForeign, "get_server_url", "{}",
         "command get_server_url not allowed on this page"},
        {"ForeignDocumentAfterEngineCommitted", kForeign, kLocal, "store.set", "{}",
         "store.set not allowed on this page"},
        // An admitted document that the window has left gets nothing either.
        {"AdmittedDocumentNoLongerShown", kLocal, kForeign, "get_server_url", "{}",
         "command get_server_url not allowed on this page"},
        {"NothingShownYet", kBoot, "", "get_server_url", "{}",
         "command get_server_url not allowed on this page"},
        {"BlankDocument", "about:blank", "about:blank", "window.show", "{}",
         "window.show not allowed on this page"},
        // Sizes: refused unread; a page that is not admitted hears only that.
        {"ArgumentsAtTheLimit", kLocal, kLocal, "window.show", within_limit, "\"done\""},
        {"ArgumentsOverTheLimit", kLocal, kLocal, "window.show", over_limit, "arguments larger than 16 MiB"},
        {"OversizedFromForeignPage", kForeign, kForeign, "window.show", over_limit,
         "window.show not allowed on this page"},
        {"CommandNameTooLong", kLocal, kLocal, long_name, "{}", "command name longer than 256 bytes"},
        {"MalformedArguments", kLocal, kLocal, "window.show", "{\"v\":", "arguments must be an object"},
        {"ArgumentsNotAnObject", kLocal, kLocal, "window.show", "[1]", "arguments must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeApp app(log);
        FakeWindow& window = app.add_window("main");
        CommandDispatcher commands;
        commands.add("get_server_url", [&](App&, const nlohmann::json&) -> CommandResult {
            log.push_back("command get_server_url");
            return nlohmann::json("http://127.0.0.1:47831");
        });
        std::vector<std::unique_ptr<Facility>> facilities;
        facilities.push_back(std::make_unique<RecordingFacility>(log));

        const BridgeMessage message{c.command, c.args, c.document, true};
        std::optional<CommandResult> answered;
        dispatch_message(app, window, message, c.shown, product_permissions(), "", commands, facilities,
                         [&](CommandResult r) { answered = std::move(r); });
        ASSERT_TRUE(answered.has_value()) << "answered at once";
        const CommandResult result = std::move(*answered);
        // Needs no separate success flag: a dumped string starts with a quote, so "\"done\""
        // cannot be mistaken for a rejection text.
        EXPECT_EQ(result ? result->dump() : result.error().message, c.outcome);
        // A refused call reaches no handler.
        EXPECT_EQ(log.empty(), !result.has_value());
    }
}

} // namespace
} // namespace quorvane::shell
