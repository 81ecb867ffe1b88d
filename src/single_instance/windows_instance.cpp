#include "single_instance/windows_instance.h"

#include <atomic>
#include <thread>

#include "platform/win32.h"

// One instance per user: the running instance owns a named mutex in the session's namespace and
// listens on a named pipe; a later start finds the mutex taken, writes its arguments and working
// folder into the pipe and ends. Both names carry the user's SID, so two users of one machine never
// meet, and the starting side checks that the pipe's server runs as the same user before it writes.
// The message is the working folder and then each argument, in UTF-8, each followed by a zero byte.

namespace quorvane::instance {
namespace {

namespace win32 = platform::win32;

constexpr DWORD kMaxMessage = 1 << 16;
constexpr int kConnectAttempts = 50; // 100 ms apart: the running instance may be starting itself

std::optional<InstanceStart> decode(std::string_view message) {
    if (message.empty() || message.back() != '\0')
        return std::nullopt;
    InstanceStart start;
    bool first = true;
    while (!message.empty()) {
        const std::size_t end = message.find('\0');
        std::string part(message.substr(0, end));
        message.remove_prefix(end + 1);
        if (first)
            start.working_folder = std::move(part);
        else
            start.arguments.push_back(std::move(part));
        first = false;
    }
    return start;
}

class PipeGuard final : public InstanceGuard {
public:
    PipeGuard(win32::Handle mutex, std::wstring pipe_name, OnSecondStart callback)
        : m_mutex(std::move(mutex)), m_pipe_name(std::move(pipe_name)), m_callback(std::move(callback)) {}

    // Creates the first pipe instance before returning, so a later start can never find the mutex
    // taken and someone else's pipe under our name.
    Result<> start() {
        win32::Handle pipe = TRY(create_pipe(true));
        m_thread = std::thread([this, first = std::move(pipe)]() mutable { serve(std::move(first)); });
        return {};
    }

    ~PipeGuard() override {
        m_stopping = true;
        // A connection of our own wakes the listener from ConnectNamedPipe.
        win32::Handle wake(
            ::CreateFileW(m_pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        wake.close();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Result<win32::Handle> create_pipe(bool first) {
        win32::Handle pipe(::CreateNamedPipeW(
            m_pipe_name.c_str(), PIPE_ACCESS_INBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kMaxMessage,
            0, nullptr));
        if (!pipe)
            return make_error("cannot listen for later starts: " + win32::error_text(::GetLastError()));
        return pipe;
    }

    void serve(win32::Handle pipe) {
        while (!m_stopping) {
            // A start that connected before this call shows as ERROR_PIPE_CONNECTED, and as ERROR_NO_DATA
            // when it has already written and closed its end; its message is read all the same.
            if (!::ConnectNamedPipe(pipe.get(), nullptr)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA)
                    break;
            }
            std::string message;
            char buffer[4096];
            DWORD got = 0;
            while (message.size() <= kMaxMessage &&
                   ::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
                message.append(buffer, got);
            ::DisconnectNamedPipe(pipe.get());
            if (m_stopping)
                break;
            if (message.size() <= kMaxMessage) {
                if (auto start = decode(message))
                    m_callback(std::move(*start));
            }
        }
    }

    win32::Handle m_mutex;
    std::wstring m_pipe_name;
    OnSecondStart m_callback;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

// Hands the start over to the running instance.
Result<> hand_over(const std::wstring& pipe_name, const std::wstring& user, const InstanceStart& start) {
    win32::Handle pipe;
    for (int attempt = 0; attempt < kConnectAttempts && !pipe; ++attempt) {
        pipe = win32::Handle(::CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           SECURITY_IDENTIFICATION, nullptr));
        if (pipe)
            break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(pipe_name.c_str(), 100);
        else if (error == ERROR_FILE_NOT_FOUND)
            ::Sleep(100);
        else
            return make_error("cannot reach the running instance: " + win32::error_text(error));
    }
    if (!pipe)
        return make_error("the running instance does not answer");

    ULONG server_pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server_pid))
        return make_error("cannot identify the running instance: " + win32::error_text(::GetLastError()));
    win32::Handle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    const auto server_user = server ? win32::process_user_sid(server.get()) : std::nullopt;
    if (!server_user || *server_user != user)
        return make_error("the running instance belongs to another user");

    const std::string message = encode_start(start);
    if (message.size() > kMaxMessage)
        return make_error("the arguments are too long to hand over");
    DWORD written = 0;
    if (!::WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written != message.size())
        return make_error("cannot hand over to the running instance: " + win32::error_text(::GetLastError()));
    // Returns once the running instance has read everything, so nothing is lost when this process ends.
    ::FlushFileBuffers(pipe.get());
    return {};
}

} // namespace

Result<InstanceClaim> claim_single_instance(std::string_view identifier, const InstanceStart& start,
                                            OnSecondStart on_second_start) {
    const auto user = win32::process_user_sid(::GetCurrentProcess());
    if (!user)
        return make_error("cannot identify the user: " + win32::error_text(::GetLastError()));
    auto name = win32::to_wide(identifier);
    if (!name)
        return make_error("the instance name is not valid text");
    const std::wstring unique = *name + L"-" + *user;

    // The mutex stays owned until the process ends; its handle lives in the guard.
    win32::Handle mutex(::CreateMutexW(nullptr, FALSE, (L"Local\\" + unique).c_str()));
    if (!mutex)
        return make_error("cannot claim the single instance: " + win32::error_text(::GetLastError()));
    const bool exists = ::GetLastError() == ERROR_ALREADY_EXISTS;
    const std::wstring pipe_name = L"\\\\.\\pipe\\" + unique;
    if (exists) {
        TRY(hand_over(pipe_name, *user, start));
        return InstanceClaim{};
    }
    auto guard = std::make_unique<PipeGuard>(std::move(mutex), pipe_name, std::move(on_second_start));
    TRY(guard->start());
    return InstanceClaim{std::make_unique<ClaimedInstance>(std::move(guard)), 0};
}

} // namespace quorvane::instance
