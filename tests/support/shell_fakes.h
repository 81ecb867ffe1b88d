#pragma once

// Fakes for the application core: a window that records what is done to it (into a log the test
// shares with other fakes, so the order across them shows) and can be told to fail an operation, and
// an application that holds such windows.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manual_task_runner.h"
#include "webview_shell/shell_app.h"

namespace quorvane::test_support {

using Log = std::vector<std::string>;

class FakeWindow final : public shell::Window {
public:
    FakeWindow(std::string label, Log& log) : m_label(std::move(label)), m_log(log) {}

    // Makes the `nth` call (1-based) of `operation` fail; 0 makes every call fail.
    void fail(const std::string& operation, int nth = 0) { m_failures[operation] = nth; }

    const std::string& label() const override { return m_label; }
    bool exists() const override { return m_exists; }
    // As after the window was destroyed: every operation is refused before it reaches the fake.
    void vanish() { m_exists = false; }
    Result<> show_impl() override { return record("show"); }
    Result<> hide_impl() override { return record("hide"); }
    Result<> unminimize_impl() override { return record("unminimize"); }
    Result<> set_focus_impl() override { return record("focus"); }
    Result<> navigate_impl(std::string_view url) override { return record("navigate", url); }
    Result<> eval_impl(std::string_view script) override { return record("eval", script); }
    Result<> eval_in_first_page_impl(std::string_view script) override {
        return record("eval_in_first_page", script);
    }
    Result<> eval_in_server_page_impl(std::string_view script) override {
        return record("eval_in_server_page", script);
    }

    // The document shown, as a real window counts them (page_documents.h): set by the test, usually
    // from PageDocuments::next_document. A script for another document is refused and not logged.
    void show_document(uint64_t serial) { m_document = serial; }
    uint64_t document() const override { return m_document; }
    Result<> eval_in_document_impl(uint64_t document, std::string_view script) override {
        if (document == 0 || document != m_document)
            return make_error("the document is gone");
        return record("eval_in_document " + std::to_string(document), script);
    }

    Result<> allow_certificate_impl(std::string_view host, std::string_view fingerprint) override {
        return record("allow_certificate", std::string(host) + " " + std::string(fingerprint));
    }
    Result<> close_impl() override { return record("close"); }
    Result<> destroy_impl() override { return record("destroy"); }
    Result<> minimize_impl() override { return record("minimize"); }
    Result<> maximize_impl() override { return record("maximize"); }
    Result<> unmaximize_impl() override { return record("unmaximize"); }
    Result<> toggle_maximize_impl() override { return record("toggle_maximize"); }
    Result<> center_impl() override { return record("center"); }
    Result<> set_title_impl(std::string_view title) override { return record("set_title", title); }
    Result<> set_size_impl(int, int) override { return record("set_size"); }
    Result<> set_position_impl(int, int) override { return record("set_position"); }
    shell::WindowState state() const override { return fake_state; }
    shell::Desktop desktop() const override { return fake_desktop; }
    std::optional<shell::Rect> webview_bounds() const override { return fake_webview; }
    Result<> toggle_devtools_impl() override { return record("toggle_devtools"); }
    // What the window reports of itself.
    shell::WindowState fake_state;
    shell::Desktop fake_desktop;
    std::optional<shell::Rect> fake_webview;
    void when_ready(std::chrono::milliseconds, std::move_only_function<void(bool)> then) override {
        (void)record("when_ready");
        then(true);
    }
    std::string url() const override { return {}; }

private:
    // Logs before it decides on failure, so a failed call shows in the log too. An argument
    // follows the name after one space, as in "navigate about:blank".
    Result<> record(const std::string& operation, std::string_view argument = {}) {
        m_log.push_back(argument.empty() ? operation : operation + " " + std::string(argument));
        const int call = ++m_calls[operation];
        auto failure = m_failures.find(operation);
        // After fail("show", 2), the first show counts 1 and succeeds, the second counts 2 and
        // fails, and the third succeeds again.
        if (failure != m_failures.end() && (failure->second == 0 || failure->second == call))
            return make_error(operation + " failed");
        return {};
    }

    std::string m_label;
    Log& m_log;
    std::map<std::string, int> m_failures;
    std::map<std::string, int> m_calls;
    bool m_exists = true;
    uint64_t m_document = 0;
};

class FakeApp final : public shell::App {
public:
    explicit FakeApp(Log& log) : m_log(log) { m_context.start_url = "quorvane://app/index.html"; }

    FakeWindow& add_window(const std::string& label) {
        // Adding a label a second time destroys the earlier window, so references to that one
        // become invalid. Adding other labels leaves references intact, because the map holds
        // pointers.
        auto& slot = m_windows[label];
        slot = std::make_unique<FakeWindow>(label, m_log);
        return *slot;
    }

    shell::Window* get_window(std::string_view label) override {
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& [label, window] : m_windows)
            labels.push_back(label);
        return labels;
    }
    Result<shell::Window*> create_window(const shell::WindowOptions& options) override {
        created_options.push_back(options);
        return &add_window(options.label);
    }
    void exit(int code) override { m_exit_code = code; }
    bool exit_requested() const override { return m_exit_code.has_value(); }
    base::SequencedTaskRunner& ui_runner() override { return ui; }
    base::WorkerPool& workers() override { return m_workers; }
    const shell::Context& context() const override { return m_context; }
    shell::Context& mutable_context() { return m_context; }
    // Posted tasks and watches wait until the test runs them.
    void post(std::function<void()> task) override {
        std::lock_guard lock(m_posted_mutex);
        m_posted.push_back(std::move(task));
    }
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(m_posted_mutex);
        delayed.push_back(delay);
        m_posted.push_back(std::move(task));
    }
    void watch_readable(int fd, std::function<void()> on_ready) override {
        watched.emplace_back(fd, std::move(on_ready));
    }
    // Runs what was posted so far (and what that posts in turn); returns how many ran.
    int run_posted() {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_posted_mutex);
                if (m_posted.empty())
                    return ran;
                task = std::move(m_posted.front());
                m_posted.erase(m_posted.begin());
            }
            task();
            ++ran;
        }
    }
    std::vector<std::chrono::milliseconds> delayed;
    std::vector<std::pair<int, std::function<void()>>> watched;

    // The UI thread's tasks run when the test runs them.
    ManualTaskRunner ui;

    std::vector<shell::WindowOptions> created_options;

private:
    Log& m_log;
    std::map<std::string, std::unique_ptr<FakeWindow>> m_windows;
    std::optional<int> m_exit_code;
    base::WorkerPool m_workers{2};
    shell::Context m_context;
    std::mutex m_posted_mutex;
    std::vector<std::function<void()>> m_posted;
};

} // namespace quorvane::test_support
