#include "platform/process.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "platform/secret_string.h"
#include "platform/win32.h"

namespace quorvane::platform {

struct ChildProcessAccess {
    static ChildProcess make(Pid process) { return ChildProcess(std::move(process)); }
};

namespace {

Error last_error() {
    return Error{win32::error_text(::GetLastError())};
}

// Environment names compare without regard to case, as Windows does.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The name of a "NAME=value" entry. Entries such as "=C:=C:\dir" (the per-drive folders that
// cmd.exe keeps) have a name that starts with the '='.
std::wstring_view entry_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

// Holds the environment block, which may carry the master key, and wipes it when done.
struct EnvironmentBlock {
    std::wstring block;
    ~EnvironmentBlock() { wipe_memory(block.data(), block.size() * sizeof(wchar_t)); }
};

// This process's environment with the overrides and then the secret entry applied, as the block
// CreateProcessW takes: entries sorted by name without regard to case, each ended by a zero, and one more
// zero at the end.
Result<> build_environment(const std::vector<std::string>& overrides, const SecretString* secret,
                           EnvironmentBlock& out) {
    std::vector<std::wstring> entries;
    struct Wiper {
        std::vector<std::wstring>& entries;
        ~Wiper() {
            for (std::wstring& entry : entries)
                wipe_memory(entry.data(), entry.size() * sizeof(wchar_t));
        }
    } wiper{entries};

    wchar_t* inherited = ::GetEnvironmentStringsW();
    if (!inherited)
        return std::unexpected(last_error());
    for (const wchar_t* entry = inherited; *entry; entry += std::wstring_view(entry).size() + 1)
        entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(inherited);

    const auto apply = [&entries](std::string_view entry) -> Result<> {
        auto wide = win32::to_wide(entry);
        if (!wide || wide->find(L'\0') != std::wstring::npos) {
            if (wide)
                wipe_memory(wide->data(), wide->size() * sizeof(wchar_t));
            return make_error("an environment entry is not valid text");
        }
        const std::wstring_view name = entry_name(*wide);
        auto existing = std::find_if(entries.begin(), entries.end(), [&](const std::wstring& entry) {
            return same_name(entry_name(entry), name);
        });
        if (existing != entries.end()) {
            wipe_memory(existing->data(), existing->size() * sizeof(wchar_t));
            *existing = std::move(*wide);
        } else {
            entries.push_back(std::move(*wide));
        }
        return {};
    };
    for (const std::string& override_entry : overrides) {
        if (auto applied = apply(override_entry); !applied)
            return applied;
    }
    // The secret's UTF-16 copy lands in `entries`, which are wiped on the way out, like the block.
    if (secret && !secret->empty()) {
        if (auto applied = apply(secret->view()); !applied)
            return applied;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view na = entry_name(a);
        const std::wstring_view nb = entry_name(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                      static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
    });

    std::size_t size = 1;
    for (const std::wstring& entry : entries)
        size += entry.size() + 1;
    out.block.reserve(size);
    for (const std::wstring& entry : entries) {
        out.block += entry;
        out.block += L'\0';
    }
    out.block += L'\0';
    return {};
}

// An inheritable copy of one of our handles, for the child's standard streams only.
Result<win32::Handle> inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return std::unexpected(last_error());
    return win32::Handle(copy);
}

// The attribute list that limits what the child inherits to the handles named in it.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!::InitializeProcThreadAttributeList(m_list, 1, 0, &size)) {
            m_list = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                         m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(m_list);
            m_list = nullptr;
        }
    }
    ~HandleList() {
        if (m_list)
            ::DeleteProcThreadAttributeList(m_list);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

} // namespace

void close_process_handle(void* handle) noexcept {
    ::CloseHandle(handle);
}

Result<> ChildProcess::stop_group(std::chrono::milliseconds) {
    if (!m_process || m_waited)
        return std::unexpected(Error{"no such process"});
    // Windows gives a console program no request to end that it could not miss, so the child is ended
    // at once with exit code 1, and only the child: processes it started are left alone. A child that has
    // already ended makes the termination fail, which changes nothing; the wait then returns at once.
    ::TerminateProcess(m_process.handle(), 1);
    return wait();
}

Result<> ChildProcess::wait() {
    if (!m_process || m_waited)
        return std::unexpected(Error{"no child process"});
    if (::WaitForSingleObject(m_process.handle(), INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(last_error());
    m_waited = true;
    return {};
}

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
    assert(!request.argv.empty());
    assert(request.standard_output && request.standard_error);

    std::vector<std::wstring> arguments;
    for (const std::string& argument : request.argv) {
        auto wide = win32::to_wide(argument);
        if (!wide || wide->find(L'\0') != std::wstring::npos)
            return make_error("an argument is not valid text");
        arguments.push_back(std::move(*wide));
    }
    std::wstring command_line = win32::command_line(arguments);

    EnvironmentBlock environment;
    TRY(build_environment(request.environment_overrides, request.secret_environment_entry, environment));

    // Standard input reads from the null device; the output goes to the capture files. The child
    // inherits these three copies and nothing else of ours.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input)
        return std::unexpected(last_error());
    win32::Handle output =
        TRY(inheritable_copy(win32::int_to_handle(request.standard_output->native_handle())));
    win32::Handle error =
        TRY(inheritable_copy(win32::int_to_handle(request.standard_error->native_handle())));
    HandleList inherited({input.get(), output.get(), error.get()});
    if (!inherited.get())
        return std::unexpected(last_error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = inherited.get();

    PROCESS_INFORMATION created{};
    // The program is started as named, with no search; CREATE_NO_WINDOW keeps a console program from
    // showing a console window.
    if (!::CreateProcessW(request.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          environment.block.data(), request.working_directory.c_str(), &startup.StartupInfo,
                          &created))
        return std::unexpected(last_error());
    // The primary thread's handle is of no use to us: the process handle alone is what stops and
    // waits for the child.
    ::CloseHandle(created.hThread);
    // Holding the process handle keeps the process object alive, so its id cannot be reused and a
    // termination through it can only reach this child.
    const DWORD pid = ::GetProcessId(created.hProcess);
    return ChildProcessAccess::make(Pid(static_cast<int>(pid), created.hProcess));
}

Result<GuardedChild> spawn_guarded(const std::filesystem::path&, std::chrono::milliseconds,
                                   const SpawnRequest& request, const std::filesystem::path&,
                                   const std::filesystem::path&) {
    // This system has no guardian program (a job object would be its way to end the engine's tree with
    // the shell): the engine is started directly, its output goes straight to the capture files, and a
    // stop ends the engine alone, as the launch always did here.
    ChildProcess child = TRY(spawn_process(request));
    const int pid = child.pid();
    return GuardedChild{std::move(child), pid};
}

} // namespace quorvane::platform
