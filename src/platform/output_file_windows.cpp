#include "platform/output_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/win32.h"

namespace quorvane::platform {

namespace {

enum class Mode { truncate, append };

// Opens without emptying, checks what was opened, and only then empties it (or moves to its end).
// Shared for reading, writing and deletion, so a viewer, another start of the shell or a cleanup tool
// can open, follow or remove the file while it is written. The handle is not inheritable: a child gets
// its own copy only when it is handed the file. A link or any other reparse point in the last component
// is opened as itself, not followed, and refused, as is anything that is not a plain disk file (a
// device, a folder). The folder itself is the user's own on Windows, so ownership needs no check.
Result<HANDLE> open_file(const std::filesystem::path& path, Mode mode) {
    const DWORD access = mode == Mode::append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    HANDLE handle = ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return make_error("cannot open " + path.string() + ": " + win32::error_text(::GetLastError()));
    win32::Handle owner(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return make_error(FileError::Foreign, "not a file of ours: " + path.string());
    if (mode == Mode::truncate) {
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
            return make_error("cannot empty " + path.string() + ": " + win32::error_text(::GetLastError()));
    }
    return owner.release();
}

} // namespace

Result<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    auto handle = open_file(path, Mode::truncate);
    if (!handle)
        return std::unexpected(handle.error());
    return OutputFile(win32::handle_to_int(*handle));
}

Result<OutputFile> OutputFile::open_for_append(const std::filesystem::path& path) {
    auto handle = open_file(path, Mode::append);
    if (!handle)
        return std::unexpected(handle.error());
    return OutputFile(win32::handle_to_int(*handle));
}

Result<OutputFile> OutputFile::null_device() {
    HANDLE handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return make_error("cannot open the null device: " + win32::error_text(::GetLastError()));
    return OutputFile(win32::handle_to_int(handle));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd != -1)
            ::CloseHandle(win32::int_to_handle(m_fd));
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (m_fd != -1)
        ::CloseHandle(win32::int_to_handle(m_fd));
}

Result<> OutputFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(win32::int_to_handle(m_fd), bytes.data(), chunk, &written, nullptr))
            return make_error("write: " + win32::error_text(::GetLastError()));
        if (written == 0)
            return make_error("write: nothing was accepted");
        bytes.remove_prefix(written);
    }
    return {};
}

} // namespace quorvane::platform
