/*
 * Checks when a script held for a page is handed back to the caller to be run. HeldScript keeps
 * one script for one address and releases it once that page has committed and called;
 * ServerPageScripts keeps several for the pages of a server's origin. The tests act out holds,
 * commits, calls and crashes as plain method calls, and read delivery from the returned values.
 */
#include "webview_shell/held_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvane::shell {
namespace {

using ::testing::ElementsAreArray;

constexpr std::string_view kBoot = "quorvane://app/index.html";
constexpr std::string_view kServer = "http://127.0.0.1:47831/";

// One step of what a window sees: the shell holds a script for a page, a document commits, the document
// shown calls the shell, or its web process ends.
struct Step {
    enum Kind { Hold, Commit, Call, Ended } kind;
    // Read for Hold and Commit only; Call and Ended concern whichever document is shown.
    std::string_view url = {};
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The step indexes at which the script is handed out to run.
    std::vector<int> delivered_at;
};

// Replays each row on a fresh HeldScript. In the first row the hold at 0 and the commit at 1 give
// nothing, the call at 2 gives the script and the call at 3 finds none left, so the list is {2}.
TEST(HeldScript, RunsOnceInItsPageWhenThatPageFirstCalls) {
    const std::vector<Case> cases = {
        {"held before the page commits: at its first call",
         {{Step::Hold, kBoot}, {Step::Commit, kBoot}, {Step::Call}, {Step::Call}},
         {2}},
        {"held after the page committed, before it called",
         {{Step::Commit, kBoot}, {Step::Hold, kBoot}, {Step::Call}},
         {2}},
        {"held after the page called: at once",
         {{Step::Commit, kBoot}, {Step::Call}, {Step::Hold, kBoot}, {Step::Call}},
         {2}},
        {"never to another document, nor to the page after one committed",
         {{Step::Hold, kBoot}, {Step::Commit, kServer}, {Step::Call}, {Step::Commit, kBoot}, {Step::Call}},
         {}},
        {"a page loaded but silent hears nothing", {{Step::Hold, kBoot}, {Step::Commit, kBoot}}, {}},
        {"a call of the page before its web process ended does not count for the reload",
         {{Step::Commit, kBoot},
          {Step::Call},
          {Step::Ended},
          {Step::Hold, kBoot},
          {Step::Commit, kBoot},
          {Step::Call}},
         {5}},
        {"a crash of the page while held keeps it for the reload",
         {{Step::Hold, kBoot}, {Step::Commit, kBoot}, {Step::Ended}, {Step::Commit, kBoot}, {Step::Call}},
         {4}},
        {"held for the page while another is shown: after the page comes",
         {{Step::Commit, kServer},
          {Step::Call},
          {Step::Hold, kBoot},
          {Step::Call},
          {Step::Commit, kBoot},
          {Step::Call}},
         {5}},
        {"held twice: delivered once",
         {{Step::Hold, kBoot}, {Step::Hold, kBoot}, {Step::Commit, kBoot}, {Step::Call}, {Step::Call}},
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldScript held;
        std::vector<int> delivered;
        for (int i = 0; i < static_cast<int>(c.steps.size()); ++i) {
            const Step& step = c.steps[i];
            std::optional<std::string> out;
            switch (step.kind) {
            case Step::Hold:
                // Holding can deliver by itself: when the page has already called, no later call
                // needs to be waited for, as in the third row at index 2.
                out = held.hold(std::string(step.url), "tell()");
                break;
            case Step::Commit:
                held.committed(step.url);
                break;
            case Step::Call:
                out = held.page_called();
                break;
            case Step::Ended:
                // Forgets that the page has called but keeps a script still held. A script held at
                // 0 with a crash at 2 therefore comes out at 4, the first call after the reload.
                held.document_ended();
                break;
            }
            if (out) {
                EXPECT_EQ(*out, "tell()");
                delivered.push_back(i);
            }
        }
        EXPECT_THAT(delivered, ElementsAreArray(c.delivered_at));
        // A row that delivered must end with nothing held. Rows without a delivery are left open,
        // since a silent page still has its script waiting.
        EXPECT_FALSE(held.holding() && !c.delivered_at.empty());
    }
}

TEST(HeldScript, ALaterScriptReplacesOneStillHeld) {
    HeldScript held;
    EXPECT_FALSE(held.hold(std::string(kBoot), "first()"));
    EXPECT_FALSE(held.hold(std::string(kBoot), "second()"));
    held.committed(kBoot);
    EXPECT_EQ(held.page_called(), "second()");
    EXPECT_FALSE(held.page_called());
}

// Scripts for the server's pages run once, in order, in a document of the server's origin that has
// called; the boot page, other origins and a document that has not called yet keep them held.
TEST(ServerPageScripts, RunOnceInOrderInTheFirstDocumentOfTheServersOriginThatHasCalled) {
    ServerPageScripts held;
    held.hold("first()");
    held.hold("second()");
    // Each of these refusals must also leave both scripts in place, which the successful take
    // further down relies on.
    EXPECT_TRUE(held.take_if_heard(kBoot, true, kServer).empty());
    EXPECT_TRUE(held.take_if_heard("http://127.0.0.1:47832/", true, kServer).empty());
    EXPECT_TRUE(held.take_if_heard("http://localhost:47831/", true, kServer).empty());
    EXPECT_TRUE(held.take_if_heard("http://127.0.0.1:47831/inbox", false, kServer).empty());
    // Equal addresses are not enough: about:blank has no origin of its own to match.
    EXPECT_TRUE(held.take_if_heard("about:blank", true, "about:blank").empty());
    EXPECT_TRUE(held.take_if_heard("http://127.0.0.1:47831/inbox", true, "").empty());
    EXPECT_TRUE(held.holding());

    // Path, query and fragment do not count, only the origin, and one take empties the whole
    // queue.
    EXPECT_THAT(held.take_if_heard("http://127.0.0.1:47831/inbox?x#y", true, kServer),
                ElementsAreArray({"first()", "second()"}));
    EXPECT_FALSE(held.holding());
    EXPECT_TRUE(held.take_if_heard("http://127.0.0.1:47831/inbox", true, kServer).empty());
}

} // namespace
} // namespace quorvane::shell
