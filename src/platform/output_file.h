#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quorvane::platform {

// The kinds of file failure that callers decide on; every other one is generic.
enum class FileError {
    // Something that is not ours sits at the path: another user's file, a link, a FIFO, a socket or a
    // device. The temporary folder may be shared with other users, so such an object is left alone and
    // nothing is written to it; a caller that needs an output anyway takes the null device instead.
    Foreign = 1,
};
constexpr ErrorDomain error_domain(FileError) {
    return ErrorDomain::File;
}

// A file opened for writing, owned until destruction. Diagnostic files (the engine status file, the
// engine's capture files, the updater log) are written through it, and a child process can be handed
// one as its output.
class OutputFile {
public:
    // Creates the file (mode 0600), or empties it when it is a regular file of this process's user.
    // Whatever else is there is refused as foreign before a byte of it changes: the open neither follows
    // a link in the last component nor waits on a FIFO, and the emptying happens only after the opened
    // file has been checked.
    // Fails with FileError::Foreign when something that is not ours is at the path.
    [[nodiscard]] static Result<OutputFile> create_or_truncate(const std::filesystem::path& path);

    // The same checks, for appending: the file is created when missing and never emptied.
    [[nodiscard]] static Result<OutputFile> open_for_append(const std::filesystem::path& path);

    // The null device, for output that must go nowhere.
    [[nodiscard]] static Result<OutputFile> null_device();

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all bytes, retrying short writes.
    [[nodiscard]] Result<> write_all(std::string_view bytes);

    // The descriptor, for the process spawner; it stays owned by this object.
    int native_handle() const {
#ifdef _WIN32
        return m_fd;
#else
        return m_fd.get();
#endif
    }

private:
    explicit OutputFile(int fd) : m_fd(fd) {}
    static Result<OutputFile> open_checked(const std::filesystem::path& path, int mode_flags);
#ifdef _WIN32
    // The file's HANDLE, carried as an int like a descriptor (win32::handle_to_int).
    int m_fd = -1;
#else
    base::UniqueFd m_fd;
#endif
};

} // namespace quorvane::platform
