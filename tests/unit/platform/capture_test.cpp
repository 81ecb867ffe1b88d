// Running a program to its end with its output collected, against real /bin/sh children.

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "platform/process.h"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

Result<CapturedRun> run_shell(const std::string& script, const CaptureLimits& limits) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", script};
    request.working_directory = "/";
    return run_capturing_output(request, limits);
}

TEST(RunCapturingOutput, CollectsOutputAndHowTheProgramEnded) {
    const CaptureLimits limits{1 << 20, 100, 30s};
    struct Case {
        const char* name;
        std::string script;
        std::size_t output_size;
        std::string error_output;
        ChildExit exit;
    };
    const Case cases[] = {
        {"both streams and an exit code", "printf 'body'; printf 'why' >&2; exit 3", 4, "why", {3, 0}},
        // More than a pipe holds at once, so the reading has to go on while the program writes.
        {"output over many reads", "head -c 300000 /dev/zero", 300'000, "", {0, 0}},
        {"error output beyond its limit is dropped, and does not block the program",
         "head -c 200000 /dev/zero | tr '\\0' e >&2; printf done",
         4,
         std::string(100, 'e'),
         {0, 0}},
        {"ended by a signal", "printf partial; kill -TERM $$", 7, "", {0, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_shell(c.script, limits);
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->output.size(), c.output_size);
        EXPECT_EQ(run->error_output, c.error_output);
        EXPECT_EQ(run->exit.code, c.exit.code);
        EXPECT_EQ(run->exit.signal, c.exit.signal);
    }
    auto run = run_shell("printf 'body'", limits);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->output, "body");
}

// Output of any size passes through the sink piece by piece and is never collected; a sink that fails
// ends the run with its error and the program with it.
TEST(RunStreamingOutput, HandsOutputOnAsItComesAndStopsWhenTheSinkFails) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", "head -c 300000 /dev/zero; printf end"};
    request.working_directory = "/";
    std::size_t received = 0;
    std::size_t pieces = 0;
    std::string tail;
    auto run = run_streaming_output(request, {1 << 20, 100, 30s}, [&](std::string_view piece) -> Result<> {
        received += piece.size();
        ++pieces;
        tail = std::string(piece.substr(piece.size() >= 3 ? piece.size() - 3 : 0));
        return {};
    });
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(received, 300'003u);
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(tail, "end");
    EXPECT_TRUE(run->output.empty());

    request.argv = {"sh", "-c", "printf first; sleep 30"};
    const auto started = std::chrono::steady_clock::now();
    auto refused = run_streaming_output(request, {1 << 20, 100, 30s},
                                        [](std::string_view) -> Result<> { return make_error("disk full"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "disk full");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the program was left to run";
}

TEST(RunCapturingOutput, AbandonsARunThatOverrunsItsLimitsAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        std::string script;
        CaptureLimits limits;
        std::string error;
    };
    const Case cases[] = {
        {"too much output",
         "head -c 5000 /dev/zero; @sleep",
         {1000, 100, 30s},
         "output larger than 1000 bytes"},
        {"never ends", "@sleep", {1000, 100, 300ms}, "did not end within 1 s"},
        {"closes its output and carries on",
         "exec >&- 2>&-; @sleep",
         {1000, 100, 300ms},
         "did not end within 1 s"},
        // The program has ended, but something it started still holds the output open.
        {"leaves a child holding the output",
         "@sleep & printf x",
         {1000, 100, 300ms},
         "did not end within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sleep of its own length, so the check below finds this case's and no other process.
        const std::string sleep = "sleep " + std::to_string(3000 + (&c - cases));
        std::string script = c.script;
        script.replace(script.find("@sleep"), 6, sleep);
        auto run = run_shell(script, c.limits);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, c.error);
        // The whole group was killed: the sleep is gone (once the kill has taken effect).
        const std::string look = "pgrep -x -f '" + sleep + "' >/dev/null";
        bool gone = false;
        for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
            gone = std::system(look.c_str()) != 0;
            if (!gone)
                std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << sleep << " is still running";
    }
}

TEST(RunCapturingOutput, ReportsAProgramThatCannotStart) {
    SpawnRequest request;
    request.program = "/nonexistent/program";
    request.argv = {"program"};
    request.working_directory = "/";
    auto run = run_capturing_output(request, {1000, 100, 30s});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "No such file or directory");
}

} // namespace
} // namespace quorvane::platform
