#include "platform/output_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/win32.h"

namespace quorvane::platform {

Result<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    // Shared for reading, writing and deletion, so a viewer, another start of the shell or a cleanup
    // tool can open, follow or remove the file while it is written. The handle is not inheritable: a
    // child gets its own copy only when it is handed the file. The folder (the user's temporary folder)
    // is the user's own, unlike the shared /tmp of other systems.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return make_error("cannot open " + path.string() + ": " + win32::error_text(::GetLastError()));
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

Result<void> OutputFile::write_all(std::string_view bytes) {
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
