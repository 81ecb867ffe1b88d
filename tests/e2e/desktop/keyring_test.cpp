// The shell while the Secret Service waits for a person: a keyring without a default collection makes
// gnome-keyring ask for a new keyring's password when the master key is mirrored into it, and that
// prompt stays up until someone answers it. Nothing waits for it: the engine starts with the key file's
// key, the window stays painted and answering, and a prompt the user refused is not raised again.

#include <gmock/gmock.h>
#include <signal.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

class KeyringPrompt : public ShellTest {
protected:
    // A session bus of the test's own. The Secret Service it starts on demand keeps its keyrings in an
    // empty folder and is never unlocked, so it has no collection at all.
    void SetUp() override {
        Env env = m_scratch.environment();
        const fs::path keyrings = m_scratch.root() / "keyring-data";
        fs::create_directories(keyrings);
        env["XDG_DATA_HOME"] = keyrings.string();
        env.erase("DBUS_SESSION_BUS_ADDRESS");
        env.erase("GNOME_KEYRING_CONTROL");
        m_bus_address = "unix:path=" + (m_scratch.runtime() / "prompt-bus").string();
        m_bus = std::make_unique<Process>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--address=" + m_bus_address}, env,
            m_scratch.root(), m_scratch.root() / "prompt-bus");
        ASSERT_TRUE(wait_until([&] { return fs::exists(m_scratch.runtime() / "prompt-bus"); }, 10s))
            << m_bus->output();
        m_port = free_port();
    }

    App& start_shell() {
        return start_app(
            {{"DBUS_SESSION_BUS_ADDRESS", m_bus_address}, {"QUORVANE_URL", loopback_url(m_port)}});
    }

    // The keyring's prompt: a window on screen that is not the shell's. Helpers of the accessibility
    // bus briefly map windows of a single pixel, which are no prompt.
    std::optional<WindowInfo> prompt(App& app) {
        for (const WindowInfo& window : m_display.windows([&](::Window) { return true; })) {
            if (window.viewable && window.width >= 50 && window.height >= 50 &&
                m_display.title(window.id) != "Quorvane")
                return window;
        }
        (void)app;
        return std::nullopt;
    }

    WindowInfo wait_for_prompt(App& app) {
        std::optional<WindowInfo> found;
        EXPECT_TRUE(wait_until([&] { return (found = prompt(app)).has_value(); }, 30s))
            << "no keyring prompt appeared\n"
            << app.output();
        return found.value_or(WindowInfo{});
    }

    bool engine_spawned() { return status_file().find("spawned ok") != std::string::npos; }

    // Something of the boot page (its logo, its status dot) has been drawn in the window.
    bool boot_page_painted(App& app) {
        auto window = m_display.app_window(app.pid());
        if (!window || !window->viewable)
            return false;
        return m_display
                   .longest_run(window->id,
                                [](int r, int g, int b) { return b >= 200 && r <= 90 && g >= 100; })
                   .length > 0;
    }

    std::string m_bus_address;
    std::unique_ptr<Process> m_bus;
    int m_port = 0;
};

TEST_F(KeyringPrompt, EngineStartsAndTheWindowAnswersWhileThePromptIsUp) {
    App& app = start_shell();
    const WindowInfo window = wait_for_window(app);
    wait_for_prompt(app);
    ASSERT_FALSE(HasFailure());

    EXPECT_TRUE(wait_until([&] { return boot_page_painted(app); }, 10s)) << "the boot page was not painted";
    EXPECT_THAT(read_file(m_scratch.key_file()), ::testing::MatchesRegex("[0-9a-f]{64}\n"));
    EXPECT_TRUE(wait_until([&] { return engine_spawned(); }, 10s))
        << "the engine waited for the keyring's prompt\n"
        << status_file();
    EXPECT_TRUE(wait_until([&] { return port_open("127.0.0.1", m_port); }, 30s))
        << "the engine did not answer";
    ASSERT_TRUE(prompt(app).has_value()) << "the prompt went away by itself";

    m_display.request_close(window.id);
    EXPECT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s))
        << "a close request did not hide the window";
    App& second = start_shell();
    EXPECT_EQ(wait_for_exit_code(second, 15s), 0);
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s))
        << "a second start did not bring the window back";
    end_shell(app);
}

TEST_F(KeyringPrompt, RefusedPromptIsNotRaisedAgainForTheSameKey) {
    App& app = start_shell();
    wait_for_window(app);
    const WindowInfo shown = wait_for_prompt(app);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(wait_until([&] { return engine_spawned(); }, 10s)) << status_file();
    const std::string key = read_file(m_scratch.key_file());

    m_display.request_close(shown.id);
    const fs::path state = m_scratch.root() / "state" / "app.quorvane.desktop" / "state.json";
    EXPECT_TRUE(wait_until(
        [&] { return fs::exists(state) && read_file(state).find("declinedFor") != std::string::npos; }, 20s))
        << "the refusal was not remembered\n"
        << app.output();
    EXPECT_TRUE(wait_until([&] { return port_open("127.0.0.1", m_port); }, 30s))
        << "the engine did not answer";
    end_shell(app);
    EXPECT_THAT(app.output(), ::testing::Not(::testing::HasSubstr("CRITICAL"))) << app.output();

    // The next start uses the same key and asks nothing.
    App& again = start_shell();
    wait_for_window(again);
    EXPECT_TRUE(wait_until([&] { return engine_spawned(); }, 20s)) << status_file();
    EXPECT_TRUE(wait_until([&] { return port_open("127.0.0.1", m_port); }, 30s))
        << "the engine did not answer";
    EXPECT_FALSE(wait_until([&] { return prompt(again).has_value(); }, 5s))
        << "the refused prompt came again";
    EXPECT_EQ(read_file(m_scratch.key_file()), key);
    end_shell(again);
}

} // namespace
} // namespace qv::e2e
