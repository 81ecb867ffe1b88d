#pragma once

// The guardian program's parts (Linux only): the program that spawn_guarded puts between this process
// and a program it starts, and the capped capture file it keeps that program's output in.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace quorvane::platform {

// The newest output of a stream, kept in a file of at most `limit` bytes. Output is appended while it
// fits. Once the file is full, the output is gathered in memory until `batch` bytes have come (or the
// owner flushes, kCaptureFlushDelay after the first of it) and then the file is replaced at once by its
// newest part plus what was gathered: a new file, filled and renamed over the name, so that a reader who
// opens the name sees either the old content or the new, always in order and without holes, and rewriting 8
// MiB happens once per `batch` of output rather than at every write. Where no new file can be made
// beside it (the folder is full), the file is rewritten in place instead.
class CappedCapture {
public:
    // `fd` is the file, opened for writing and already checked to be ours, at `path`; it is taken over.
    CappedCapture(int fd, std::filesystem::path path, std::size_t limit, std::size_t batch);
    CappedCapture(const CappedCapture&) = delete;
    CappedCapture& operator=(const CappedCapture&) = delete;
    ~CappedCapture();

    // Never fails and never blocks on anything but the file: output that cannot be written is lost.
    void append(std::string_view bytes);
    // Writes what is gathered.
    void flush();
    // Whether output is gathered and waiting for a flush.
    bool holding() const { return !m_held.empty(); }

private:
    void replace_file();
    bool replace_by_new_file(std::size_t keep);
    void rewrite_in_place(std::size_t keep);

    base::UniqueFd m_fd;
    std::filesystem::path m_path;
    std::size_t m_limit;
    std::size_t m_batch;
    std::size_t m_size = 0;
    std::string m_held;
};

// How long gathered output may wait for more before the file is replaced: how late a reader may see the
// newest output of a full file, and so at most how often a trickle of output rewrites it.
inline constexpr std::chrono::milliseconds kCaptureFlushDelay{1000};
// How much output a full capture file gathers before it is replaced.
inline constexpr std::size_t kCaptureBatch = 1024 * 1024;

// The guardian program's main. Its command line (made by spawn_guarded):
//
//     quorvane-guardian PARENT_PID GRACE_MS STDOUT_PATH STDERR_PATH PROGRAM ARGV0 ARGS...
//
// with its standard streams the program's (standard output and error: a capture file at the path given,
// or anything else, which is passed on as it is) and descriptor 3 the channel it reports the program's
// pid on ("<pid>\n") or why it could not be started ("!<reason>\n").
int guardian_main(int argc, char** argv);

} // namespace quorvane::platform
