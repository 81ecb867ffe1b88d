#include "platform/relaunch.h"

#include <string_view>

#include "base/identity.h"
#include "platform/win32.h"

namespace quorvane::platform {
namespace {

// One line of PowerShell. After 14 s it makes at most 12 attempts, 5 s apart: it gives up when a
// quorvane-desktop process runs (the installer may have started the new shell itself), and starts the
// executable once both it and engine\node.exe can be opened without sharing (nobody holds them).
constexpr std::string_view kScript =
    "$e='@EXE@'; Start-Sleep -Seconds 14; for($i=0;$i -lt 12;$i++){ "
    "if(Get-Process " QUORVANE_EXECUTABLE_NAME_TEXT " -EA "
    "SilentlyContinue){ break }; $ok=$true; try{ $f=[IO.File]::Open($e,'Open','Read','None'); $f.Close() "
    "}catch{ $ok=$false }; if($ok){ try{ $n=[IO.File]::Open((Join-Path (Split-Path $e) "
    "'" QUORVANE_ENGINE_FOLDER_TEXT "\\node.exe'),"
    "'Open','Read','None'); $n.Close() }catch{ $ok=$false } }; if($ok){ Start-Process -FilePath $e; break }; "
    "Start-Sleep -Seconds 5 }";
constexpr std::string_view kPlaceholder = "@EXE@";

// The path as the content of a single-quoted PowerShell string. Every quote character that PowerShell
// takes for a single quote (the ASCII one and the typographic ones) is doubled, so a folder name such
// as "O'Brien" stays text instead of ending the string and running as a command.
std::string single_quoted_content(const std::string& path) {
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
        bool quote = false;
        for (std::string_view q : kQuotes) {
            if (std::string_view(path).substr(i).starts_with(q)) {
                out.append(q).append(q);
                i += q.size();
                quote = true;
                break;
            }
        }
        if (!quote)
            out += path[i++];
    }
    return out;
}

std::filesystem::path powershell_path() {
    // Windows PowerShell by its full path in the system folder, never through a search that would look
    // into the working folder first.
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::filesystem::path folder = length > 0 && length < MAX_PATH
                                             ? std::filesystem::path(std::wstring(system, length))
                                             : std::filesystem::path(L"C:\\Windows\\System32");
    return folder / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

} // namespace

RelaunchCommand relaunch_command(const std::filesystem::path& executable) {
    const std::string exe = single_quoted_content(executable.string());
    std::string script(kScript);
    for (std::size_t at = script.find(kPlaceholder); at != std::string::npos;
         at = script.find(kPlaceholder, at + exe.size()))
        script.replace(at, kPlaceholder.size(), exe);
    return {powershell_path(), {"-NoProfile", "-WindowStyle", "Hidden", "-Command", std::move(script)}};
}

Result<> start_relaunch(const std::filesystem::path& executable) {
    const RelaunchCommand command = relaunch_command(executable);
    std::vector<std::wstring> arguments{command.program.wstring()};
    for (const std::string& argument : command.arguments) {
        auto wide = win32::to_wide(argument);
        if (!wide)
            return make_error("the executable's path is not valid text");
        arguments.push_back(std::move(*wide));
    }
    std::wstring line = win32::command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    // No handle of ours is inherited, and CREATE_NO_WINDOW gives the console program no window.
    if (!::CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &created))
        return make_error(win32::error_text(::GetLastError()));
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return {};
}

} // namespace quorvane::platform
