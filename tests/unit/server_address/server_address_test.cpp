/*
 * Pins down which server address is used and how a new one is taken in. set_server_url cleans the
 * input, saves it under serverUrl and then navigates the main window, so the tests compare the
 * returned error, the settings file and the navigations a fake window recorded. resolve_server_url
 * and get_server_url go from the environment override to the stored value to the built-in default.
 * The cases use temporary folders and map-backed environments, so the user's own settings play no
 * part.
 */
#include "server_address/server_address.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>

#include "engine/default_address.h"
#include "files.h"
#include "result_matchers.h"

namespace quorvane::server_address {
namespace {

using test_support::Failed;
using test_support::FailedWith;
using test_support::Succeeded;

namespace fs = std::filesystem;
using nlohmann::json;

using quorvane::test_support::TempDir;

using quorvane::test_support::read_file;

using quorvane::test_support::write_file;

// Records navigations; every other operation is outside what these commands touch.
class FakeWindow final : public shell::Window {
public:
    const std::string& label() const override { return m_label; }
    bool exists() const override { return true; }
    // The address is recorded before the error is looked at, so a refused navigation still shows
    // up in navigations and in url().
    Result<> navigate_impl(std::string_view url) override {
        navigations.emplace_back(url);
        if (navigation_error)
            return make_error(*navigation_error);
        return {};
    }
    Result<> show_impl() override { return unexpected_call(); }
    Result<> hide_impl() override { return unexpected_call(); }
    Result<> unminimize_impl() override { return unexpected_call(); }
    Result<> set_focus_impl() override { return unexpected_call(); }
    Result<> eval_impl(std::string_view) override { return unexpected_call(); }
    Result<> eval_in_first_page_impl(std::string_view) override { return unexpected_call(); }
    Result<> eval_in_server_page_impl(std::string_view) override { return unexpected_call(); }
    Result<> close_impl() override { return unexpected_call(); }
    Result<> destroy_impl() override { return unexpected_call(); }
    Result<> minimize_impl() override { return unexpected_call(); }
    Result<> maximize_impl() override { return unexpected_call(); }
    Result<> unmaximize_impl() override { return unexpected_call(); }
    Result<> toggle_maximize_impl() override { return unexpected_call(); }
    Result<> center_impl() override { return unexpected_call(); }
    Result<> set_title_impl(std::string_view) override { return unexpected_call(); }
    Result<> set_size_impl(int, int) override { return unexpected_call(); }
    Result<> set_position_impl(int, int) override { return unexpected_call(); }
    shell::WindowState state() const override { return {}; }
    // Ignores the timeout and calls back on the spot with true, so no test has to wait or run an
    // event loop.
    void when_ready(std::chrono::milliseconds, std::move_only_function<void(bool)> then) override {
        then(true);
    }
    std::string url() const override { return navigations.empty() ? "" : navigations.back(); }

    std::vector<std::string> navigations;
    std::optional<std::string> navigation_error;

private:
    // ADD_FAILURE marks the test as failed but lets it run on, so the caller also needs an error
    // to return.
    Result<> unexpected_call() {
        ADD_FAILURE() << "unexpected window operation";
        return make_error("unexpected");
    }
    std::string m_label = "main";
};

constexpr std::string_view kScheme = kSchemeMessage;
constexpr std::string_view kInvalid = kInvalidUrlMessage;

TEST(SetServerUrlTest, StoresTheCleanedAddressAndOpensIt) {
    struct Case {
        std::string input;
        std::optional<std::string_view> error;
        std::optional<std::string_view> stored;     // nullopt: nothing stored
        std::optional<std::string_view> navigation; // nullopt: window not navigated
    } cases[] = {
        {"  https://mail.example.com/  ", {}, "https://mail.example.com", "https://mail.example.com/"},
        {"\u3000\u00a0https://mail.example.com///\t\n",
         {},
         "https://mail.example.com",
         "https://mail.example.com/"},
        {"http://127.0.0.1:47831", {}, "http://127.0.0.1:47831", "http://127.0.0.1:47831/"},
        {"https://Mail.Example.com:443/inbox/",
         {},
         "https://Mail.Example.com:443/inbox",
         "https://mail.example.com/inbox"},
        {"///", kScheme, {}, {}},
        {"HTTP://mail.example.com", kScheme, {}, {}},
        {"Https://mail.example.com", kScheme, {}, {}},
        {"ftp://files.example.com", kScheme, {}, {}},
        {"http:/mail.example.com", kScheme, {}, {}},
        {"mail.example.com", kScheme, {}, {}},
        {"", kScheme, {}, {}},
        {" \t ", kScheme, {}, {}},
        // Every trailing slash goes, so the bare scheme loses its own two and fails the scheme test.
        {"http://", kScheme, {}, {}},
        {"https:///", kScheme, {}, {}},
        // Passes the scheme test but is no URL: stored all the same, then refused.
        {"http://mail example.com", kInvalid, "http://mail example.com", {}},
        {"https://[::1", kInvalid, "https://[::1", {}},
        {"http://\xff", kInvalid, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input '" + c.input + "'");
        TempDir dir;
        const auto file = dir.path() / "quorvane.json";
        // The extra member gives the refused cases a file to parse and shows that a save keeps
        // what it did not set.
        write_file(file, R"({"other":"kept"})");
        settings::SettingsStore store(file);
        FakeWindow window;
        auto result = set_server_url(c.input, store, [&]() -> shell::Window* { return &window; });

        if (c.error) {
            ASSERT_THAT(result, FailedWith(*c.error));
        } else {
            EXPECT_THAT(result, Succeeded());
        }
        const auto on_disk = json::parse(read_file(file));
        EXPECT_EQ(on_disk.value("other", ""), "kept");
        // Memory and disk are checked apart, since a value set but not saved would pass the first
        // check alone.
        if (c.stored) {
            EXPECT_EQ(store.get("serverUrl"), json(*c.stored));
            EXPECT_EQ(on_disk.value("serverUrl", ""), *c.stored);
        } else {
            EXPECT_FALSE(store.has("serverUrl"));
            EXPECT_FALSE(on_disk.contains("serverUrl"));
        }
        if (c.navigation)
            EXPECT_THAT(window.navigations, testing::ElementsAre(*c.navigation));
        else
            EXPECT_THAT(window.navigations, testing::IsEmpty());
    }
}

// The blocks share one window and run in order: the second expects no navigations at all, so the
// first must not have opened anything either, and the refusal set up in the last block would spoil
// a successful navigation placed after it.
TEST(SetServerUrlTest, PassesOnStoreAndNavigationErrors) {
    TempDir dir;
    FakeWindow window;
    const auto find_main = [&]() -> shell::Window* { return &window; };

    {
        SCOPED_TRACE("no settings folder at all");
        auto store = settings::SettingsStore::for_user(platform::MapEnvironment());
        // The expected text is taken from open() itself, so the test asks that the store's reason
        // comes through unchanged without fixing its wording.
        auto expected = store->open().error().message;
        auto result = set_server_url("https://mail.example.com", *store, find_main);
        ASSERT_THAT(result, FailedWith(expected));
        EXPECT_FALSE(store->has("serverUrl"));
    }
    {
        SCOPED_TRACE("the save fails: the value holds in memory, the window stays");
        // A regular file cannot have children, so the folders the store needs below it cannot be
        // created.
        write_file(dir.path() / "blocker", "a file where the folder should be");
        settings::SettingsStore store(dir.path() / "blocker" / "app.quorvane.desktop" / "quorvane.json");
        auto result = set_server_url("https://mail.example.com", store, find_main);
        ASSERT_THAT(result, Failed());
        EXPECT_THAT(result.error().message, testing::HasSubstr("blocker"));
        EXPECT_EQ(get_server_url(platform::MapEnvironment(), store), "https://mail.example.com");
        EXPECT_THAT(window.navigations, testing::IsEmpty());
    }
    {
        SCOPED_TRACE("no main window: stored, and nothing else to do");
        settings::SettingsStore store(dir.path() / "no-window.json");
        // The same address gives the invalid-URL message in the table above, where a window is
        // there. Success here shows that this refusal belongs to the navigation step, which is
        // skipped without a window.
        auto result =
            set_server_url("http://mail example.com", store, []() -> shell::Window* { return nullptr; });
        EXPECT_THAT(result, Succeeded());
        EXPECT_EQ(json::parse(read_file(dir.path() / "no-window.json")).value("serverUrl", ""),
                  "http://mail example.com");
    }
    {
        SCOPED_TRACE("navigation refused: its message, and the value stays stored");
        settings::SettingsStore store(dir.path() / "refused.json");
        window.navigation_error = "navigation refused by the web view";
        auto result = set_server_url("https://mail.example.com/", store, find_main);
        ASSERT_THAT(result, FailedWith("navigation refused by the web view"));
        EXPECT_EQ(json::parse(read_file(dir.path() / "refused.json")).value("serverUrl", ""),
                  "https://mail.example.com");
    }
}

TEST(ResolveServerUrlTest, TakesTheOverrideThenTheStoredAddressThenTheDefault) {
    const std::string kDefault(engine::kDefaultServerAddress);
    struct Case {
        // nullopt leaves the variable unset, while an empty string sets it to nothing. Both must
        // lead on to the file.
        std::optional<std::string> override_url;
        std::optional<std::string> file;
        std::string expected;
    } cases[] = {
        {{}, {}, kDefault},
        {{}, R"({"serverUrl":"https://mail.example.com"})", "https://mail.example.com"},
        {{}, R"({"serverUrl":" https://mail.example.com "})", " https://mail.example.com "},
        {{}, R"({"serverUrl":"https://mail.example.com///"})", "https://mail.example.com///"},
        // What set_server_url would refuse is no server address, however it got into the file.
        {{}, R"({"serverUrl":"not a url"})", kDefault},
        {{}, R"js({"serverUrl":"javascript:alert(1)"})js", kDefault},
        {{}, R"({"serverUrl":"file:///etc/passwd"})", kDefault},
        {{}, R"({"serverUrl":"HTTP://mail.example.com"})", kDefault},
        {{}, R"({"serverUrl":"http://"})", kDefault},
        {{}, R"({"serverUrl":"http://mail example.com"})", kDefault},
        {{}, R"({"serverUrl":47831})", kDefault},
        {{}, R"({"serverUrl":""})", kDefault},
        {{}, R"({"serverUrl":" \t\n"})", kDefault},
        {{}, "{\"serverUrl\":\"\u00a0\u3000\"}", kDefault},
        {{}, R"({"serverUrl":null})", kDefault},
        {{}, R"({"serverUrl":"https://mail.example.com")", kDefault}, // malformed
        {{}, R"(["https://mail.example.com"])", kDefault},
        {"  https://override.example  ", R"({"serverUrl":"https://mail.example.com"})",
         "  https://override.example  "},
        {"ftp://anything", {}, "ftp://anything"},
        {"   ", R"({"serverUrl":"https://mail.example.com"})", "https://mail.example.com"},
        {"\u2003", {}, kDefault},
        {"", {}, kDefault},
        {"https://override.example/\xff", R"({"serverUrl":"https://mail.example.com"})",
         "https://mail.example.com"},
        {"\xc3\x28", {}, kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("override '" + c.override_url.value_or("<unset>") + "' file '" +
                     c.file.value_or("<none>") + "'");
        TempDir dir;
        const auto file = dir.path() / "quorvane.json";
        if (c.file)
            write_file(file, *c.file);
        settings::SettingsStore store(file);
        platform::MapEnvironment env;
        if (c.override_url)
            env.set(std::string(kOverrideVariable), *c.override_url);
        EXPECT_EQ(resolve_server_url(env, store), c.expected);
        EXPECT_EQ(get_server_url(env, store), c.expected);
        // A value that is refused stays in the file (a malformed file is the store's own business).
        if (c.file && json::parse(*c.file, nullptr, false).is_object()) {
            // Compared as text, so even rewriting the same members in another layout would fail.
            // The truncated row does not get here: parsing with exceptions off gives a discarded
            // value, which is no object.
            EXPECT_EQ(read_file(file), *c.file) << "resolving changed the settings file";
        }
    }
}

// set_server_url is given no environment, so it stores and opens the new address whatever the
// override says; the override counts when the address is next asked for.
TEST(ResolveServerUrlTest, TheOverrideStillWinsRightAfterANewAddressWasSet) {
    TempDir dir;
    settings::SettingsStore store(dir.path() / "quorvane.json");
    FakeWindow window;
    platform::MapEnvironment env;
    // Spelled out rather than taken from kOverrideVariable, so a change to that constant's value
    // fails the check on get_server_url below.
    env.set("QUORVANE_URL", "http://127.0.0.1:47831");
    auto result =
        set_server_url("https://mail.example.com", store, [&]() -> shell::Window* { return &window; });
    ASSERT_THAT(result, Succeeded());
    EXPECT_EQ(get_server_url(env, store), "http://127.0.0.1:47831");
    EXPECT_THAT(window.navigations, testing::ElementsAre("https://mail.example.com/"));
    EXPECT_EQ(store.get("serverUrl"), json("https://mail.example.com"));
}

} // namespace
} // namespace quorvane::server_address
