/*
 * Checks the main window's options, the script that tells its page of a finished download, and the
 * steps that bring the window forward. The script tests compare or parse the generated text
 * directly. The others take the handlers out of the window options and call them on a fake window,
 * or let FakeApp record the options and window calls. As the fake logs a call before failing it,
 * the log shows which steps were tried, not which succeeded.
 */
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::app {
namespace {

using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::Log;
using test_support::Succeeded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixed text around the detail; cutting both ends off a script leaves the JSON alone.
constexpr std::string_view kPrefix = "window.dispatchEvent(new CustomEvent('quorvane:downloaded',{detail:";
constexpr std::string_view kSuffix = "}))";

TEST(DownloadFinishedScript, DetailHoldsNameThenPathAsCompactJson) {
    struct Case {
        std::string path;
        std::string detail;
    };
    // The name is the last component of the path, while the path is passed on as given:
    // "/tmp/dir/." gives the name "dir" but keeps its own ending.
    const Case cases[] = {
        {"/home/ana/Downloads/report.pdf",
         R"({"name":"report.pdf","path":"/home/ana/Downloads/report.pdf"})"},
        {"report.pdf", R"({"name":"report.pdf","path":"report.pdf"})"},
        // A backslash is part of a file name here, and JSON doubles it.
        {R"(/tmp/C:\Downloads\report.pdf)",
         R"({"name":"C:\\Downloads\\report.pdf","path":"/tmp/C:\\Downloads\\report.pdf"})"},
        {R"(/tmp/say "hi" it's.txt)", R"({"name":"say \"hi\" it's.txt","path":"/tmp/say \"hi\" it's.txt"})"},
        {"/tmp/two\nlines\x01.txt", R"({"name":"two\nlines\u0001.txt","path":"/tmp/two\nlines\u0001.txt"})"},
        {"/tmp/Zoë 📎.txt", R"({"name":"Zoë 📎.txt","path":"/tmp/Zoë 📎.txt"})"},
        // No final component.
        {"/", R"({"name":"","path":"/"})"},
        {"", R"({"name":"","path":""})"},
        {"/tmp/..", R"({"name":"","path":"/tmp/.."})"},
        // Trailing separators and "." do not make a component of their own.
        {"/tmp/dir/", R"({"name":"dir","path":"/tmp/dir/"})"},
        {"/tmp/dir/.", R"({"name":"dir","path":"/tmp/dir/."})"},
        {"/tmp//a.txt", R"({"name":"a.txt","path":"/tmp//a.txt"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shell::shell_event_script("quorvane:downloaded", download_finished_detail(c.path)),
                  std::string(kPrefix) + c.detail + std::string(kSuffix));
    }
}

// Path bytes that are not UTF-8 become replacement characters (one per maximal invalid part) instead of
// breaking the JSON writer, which refuses invalid text.
TEST(DownloadFinishedScript, BytesThatAreNotUtf8AreReplaced) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string path;
        std::string name;
    };
    // E2 82 is a valid start of a three-byte sequence, so the two bytes give one replacement. ED
    // may not be followed by A0, so ED, A0 and 80 are each invalid alone and give three.
    const Case cases[] = {
        {"/tmp/caf\xE9.txt", "caf" + r + ".txt"},      // Latin-1
        {"/tmp/\xFF\xFE", r + r},                      // never valid
        {"/tmp/\xED\xA0\x80.bin", r + r + r + ".bin"}, // a UTF-16 surrogate
        {"/tmp/\xC0\xAF", r + r},                      // overlong '/'
        {"/tmp/\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"/tmp/cut\xE2\x82", "cut" + r},               // sequence cut short at the end
        {"/tmp/\xE2\x82/x.txt", "x.txt"},              // cut short before a separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        const std::string script =
            shell::shell_event_script("quorvane:downloaded", download_finished_detail(c.path));
        // Both ends are asserted before the cut, since the length computed below is unsigned and
        // would wrap if the script were shorter than the two together.
        ASSERT_TRUE(script.starts_with(kPrefix));
        ASSERT_TRUE(script.ends_with(kSuffix));
        const auto detail = nlohmann::json::parse(
            script.substr(kPrefix.size(), script.size() - kPrefix.size() - kSuffix.size()));
        EXPECT_EQ(detail.at("name"), c.name);
        // FF occurs in no valid UTF-8 text, so finding it would mean a raw byte got through.
        EXPECT_EQ(detail.at("path").get<std::string>().find('\xFF'), std::string::npos);
        EXPECT_TRUE(detail.at("path").get<std::string>().ends_with(c.name));
    }
}

// The window's look is checked on the real window end to end; here, that the one window opens the
// application's first page with the download and permission handlers the tests below exercise.
TEST(MainWindowOptions, TheOneWindowOpensTheStartPageWithItsHandlers) {
    Log log;
    FakeApp app(log);

    ASSERT_THAT(create_main_window(app), Succeeded());

    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(app.created_options.size(), 1u);
    const shell::WindowOptions& options = app.created_options[0];
    EXPECT_EQ(options.url, app.context().start_url);
    EXPECT_TRUE(options.on_download);
    EXPECT_TRUE(options.on_permission_request);
}

TEST(MainWindowOptions, OnlyMultipleAutomaticDownloadsIsGranted) {
    Log log;
    FakeWindow window("main", log);
    // The options can be built without an application, so the handler is called directly; the
    // empty log shows that it answers without touching the window.
    const shell::WindowOptions options = main_window_options("about:blank");

    EXPECT_EQ(options.on_permission_request(window, shell::PermissionKind::MultipleAutomaticDownloads),
              shell::PermissionAnswer::Grant);
    EXPECT_EQ(options.on_permission_request(window, shell::PermissionKind::Notifications),
              shell::PermissionAnswer::Default);
    EXPECT_EQ(options.on_permission_request(window, shell::PermissionKind::Other),
              shell::PermissionAnswer::Default);
    EXPECT_THAT(log, IsEmpty());
}

TEST(MainWindowOptions, DownloadsAreAllowedAndOnlyASuccessfulFinishWithAPathIsReported) {
    using Kind = shell::DownloadEvent::Kind;
    struct Case {
        const char* name;
        shell::DownloadEvent event;
        bool reported;
    };
    // A report needs the finished kind, success and a path together: the failed row has a path and
    // the row without one succeeded, and neither is reported.
    const Case cases[] = {
        {"started", {Kind::Started, "https://mail.example.org/a.pdf", false, std::nullopt}, false},
        {"finished", {Kind::Finished, "https://mail.example.org/a.pdf", true, "/tmp/a.pdf"}, true},
        {"failed", {Kind::Finished, "https://mail.example.org/a.pdf", false, "/tmp/a.pdf"}, false},
        {"no path", {Kind::Finished, "https://mail.example.org/a.pdf", true, std::nullopt}, false},
    };
    for (bool eval_fails : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (eval_fails ? ", eval fails" : ""));
            Log log;
            FakeWindow window("main", log);
            if (eval_fails)
                window.fail("eval");
            const shell::WindowOptions options = main_window_options("about:blank");

            // The answer must stay Allow in every row, even when the script that reports the file
            // cannot be run.
            EXPECT_EQ(options.on_download(window, c.event), shell::DownloadDecision::Allow);

            if (c.reported)
                EXPECT_THAT(log, ElementsAre("eval " + shell::shell_event_script(
                                                           "quorvane:downloaded",
                                                           download_finished_detail("/tmp/a.pdf"))));
            else
                EXPECT_THAT(log, IsEmpty());
        }
    }
}

TEST(ShowMainWindow, EveryStepRunsWhateverFails) {
    // The empty string lets every step succeed, and "all" makes the three fail together.
    for (const char* failing : {"", "show", "unminimize", "focus", "all"}) {
        SCOPED_TRACE(failing);
        Log log;
        FakeApp app(log);
        FakeWindow& window = app.add_window("main");
        // Both windows write to one log without their labels, so an operation on this one would
        // show up as an extra entry.
        app.add_window("other");
        for (const char* op : {"show", "unminimize", "focus"})
            if (std::string_view(failing) == op || std::string_view(failing) == "all")
                window.fail(op);

        show_main_window(app);

        EXPECT_THAT(log, ElementsAre("show", "unminimize", "focus"));
    }
}

TEST(ShowMainWindow, NothingWithoutAMainWindow) {
    Log log;
    FakeApp app(log);
    // A window under another label must not be brought forward in its place.
    app.add_window("other");

    show_main_window(app);

    EXPECT_THAT(log, IsEmpty());
}

} // namespace
} // namespace quorvane::app
