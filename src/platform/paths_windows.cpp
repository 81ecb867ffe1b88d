#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/text.h"
#include "platform/win32.h"

namespace quorvane::platform {

Result<std::filesystem::path> executable_path() {
    // Paths may be longer than MAX_PATH; a buffer that is too small gives a cut name and
    // ERROR_INSUFFICIENT_BUFFER, so it grows until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return make_error("cannot find the executable: " + win32::error_text(::GetLastError()));
        if (length < buffer.size() && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 1u << 16)
            return make_error("cannot find the executable: its path is too long");
        buffer.resize(buffer.size() * 2);
    }
}

std::string executable_file_name(std::string_view stem) {
    return std::string(stem) + ".exe";
}

std::filesystem::path temporary_folder(const Environment&) {
    // GetTempPath2W (Windows 11, and Windows 10 since its 2021 updates) gives SYSTEM processes a folder of
    // their own; older systems only have GetTempPathW. It is looked up at run time so that the shell
    // still starts where it is missing. Both read TMP, TEMP and USERPROFILE themselves and fall back to
    // the Windows folder, so they have an answer on every working system.
    using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const GetTempPathFunction get_temp_path = [] {
        if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
            if (FARPROC newer = ::GetProcAddress(kernel, "GetTempPath2W"))
                return reinterpret_cast<GetTempPathFunction>(reinterpret_cast<void*>(newer));
        }
        return static_cast<GetTempPathFunction>(&::GetTempPathW);
    }();
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
        // Should the call fail all the same (not on a working system), the path is empty and the
        // diagnostic files land in the working folder.
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(length + 1);
    }
}

std::optional<std::filesystem::path> local_app_data_folder(const Environment& env) {
    // LOCALAPPDATA counts whenever it is set, even empty; USERPROFILE is where Windows puts it by default.
    if (auto local = env.get_utf8("LOCALAPPDATA"))
        return text::path_from_utf8(*local);
    if (auto profile = env.get_utf8("USERPROFILE"))
        return text::path_from_utf8(*profile) / "AppData" / "Local";
    return std::nullopt;
}

namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, const char* what) {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(result) && folder)
        path = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    if (FAILED(result) || path.empty())
        return make_error(std::string("cannot find the ") + what +
                          " folder: " + win32::error_text(static_cast<DWORD>(result)));
    return path;
}

} // namespace

Result<std::filesystem::path> settings_base_folder(const Environment&) {
    return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

Result<std::filesystem::path> state_base_folder(const Environment&) {
    return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::filesystem::path> cache_base_folder(const Environment&) {
    return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::optional<std::filesystem::path>> user_folder(UserFolder) {
    return make_error("the user's folders are not supported on Windows yet");
}

} // namespace quorvane::platform
