#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace quorvane::platform {

// A file opened for writing, owned until destruction. Diagnostic files (the engine status file, the
// engine's capture files) are written through it, and a child process can be handed one as its output.
class OutputFile {
  public:
    // Creates the file, or empties it when it exists. The file is private to the user (mode 0600 when
    // created) and a symbolic link in the last component is refused: the temporary folder is shared
    // with other users, who could otherwise plant a link that makes us truncate one of our own files.
    static Result<OutputFile> create_or_truncate(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all bytes, retrying short writes.
    Result<void> write_all(std::string_view bytes);

    // The descriptor, for the process spawner; it stays owned by this object.
    int native_handle() const { return m_fd; }

  private:
    explicit OutputFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace quorvane::platform
