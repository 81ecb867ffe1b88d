#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/unique_fd.h"
#include "platform/posix_io.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_error(std::string_view what, const fs::path& path, int error) {
    return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

bool is_folder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[nodiscard]] Result<> write_all(int fd, std::string_view bytes, const fs::path& path) {
    if (const int error = posix::write_all(fd, bytes); error != 0)
        return os_error("could not write", path, error);
    return {};
}

// Owns a temporary file until it has been renamed into place; removes it otherwise.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        m_fd.reset();
        if (!m_renamed)
            ::unlink(m_path.c_str());
    }

    int fd() const { return m_fd.get(); }
    void set_fd(int fd) { m_fd.reset(fd); }
    const std::string& path() const { return m_path; }
    char* path_buffer() { return m_path.data(); }

    // Closing reports write errors that a file system defers to the close.
    [[nodiscard]] Result<> close() {
        if (const int error = m_fd.close(); error != 0)
            return os_error("could not write", m_path, error);
        return {};
    }
    void mark_renamed() { m_renamed = true; }

private:
    std::string m_path;
    base::UniqueFd m_fd;
    bool m_renamed = false;
};

// Folders deeper than this are left as they are rather than holding a descriptor open for each level.
constexpr int kMaxPrivateDepth = 64;
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

// Restricts what `dir_fd` (the folder shown as `shown`) holds; records the first failure in `first`.
void restrict_entries(base::UniqueFd dir_fd, const fs::path& shown, int depth, std::optional<Error>& first) {
    auto fail = [&](std::string_view what, const fs::path& path, int error) {
        if (!first)
            first = os_error(what, path, error).error();
    };
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir) {
        fail("could not read the folder", shown, errno);
        return;
    }
    // The folder stream closes the descriptor from now on.
    const int folder_fd = dir_fd.release();
    const uid_t me = ::geteuid();
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                fail("could not read the folder", shown, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const fs::path path = shown / name;
        struct stat st;
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail("could not examine", path, errno);
            continue;
        }
        if (st.st_uid != me || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxPrivateDepth) {
                fail("too deep to restrict", path, ELOOP);
                continue;
            }
            // Opened without following a link, so a folder swapped for a link meanwhile is not entered.
            base::UniqueFd child(
                ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                if (errno != ENOENT)
                    fail("could not open the folder", path, errno);
                continue;
            }
            if ((st.st_mode & kGroupAndOthers) != 0 && ::fchmod(child.get(), st.st_mode & 07700) != 0)
                fail("could not restrict", path, errno);
            restrict_entries(std::move(child), path, depth + 1, first);
        } else if ((st.st_mode & kGroupAndOthers) != 0 &&
                   ::fchmodat(folder_fd, entry->d_name, st.st_mode & 07700, 0) != 0 && errno != ENOENT) {
            fail("could not restrict", path, errno);
        }
    }
    ::closedir(dir);
}

} // namespace

[[nodiscard]] Result<> restrict_to_owner(const fs::path& dir) {
    base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return os_error("could not open the folder", dir, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return os_error("could not examine", dir, errno);
    if (st.st_uid != ::geteuid())
        return make_error("not the user's own folder: " + dir.string());
    std::optional<Error> first;
    if ((st.st_mode & kGroupAndOthers) != 0 && ::fchmod(fd.get(), st.st_mode & 07700) != 0)
        first = os_error("could not restrict", dir, errno).error();
    restrict_entries(std::move(fd), dir, 1, first);
    if (first)
        return std::unexpected(std::move(*first));
    return {};
}

[[nodiscard]] Result<> create_directories(const fs::path& dir, fs::perms mode) {
    // Walk up to the first folder that exists, then create the missing ones top down.
    std::vector<fs::path> missing;
    for (fs::path path = without_trailing_separator(dir); !path.empty();) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return make_error("not a folder: " + path.string());
            break;
        }
        if (errno != ENOENT)
            return os_error("could not examine", path, errno);
        missing.push_back(path);
        fs::path parent = path.parent_path();
        if (parent == path)
            break;
        path = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0) {
            const int error = errno;
            // Another process may have created it in the meantime; that folder is as good as ours.
            if (error != EEXIST || !is_folder(*it))
                return os_error("could not create the folder", *it, error);
        }
    }
    return {};
}

[[nodiscard]] Result<> write_file_atomically(const fs::path& file, std::string_view bytes, fs::perms mode) {
    const fs::path target = without_trailing_separator(file);
    if (!target.has_filename())
        return make_error("not a file path: " + file.string());
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";

    // mkostemp opens with O_CREAT | O_EXCL and mode 0600 under a fresh random name, so the temporary
    // file is never someone else's file and the secret is never readable by others, not even briefly.
    TemporaryFile temp((dir / ("." + target.filename().string() + ".XXXXXX")).string());
    const int fd = ::mkostemp(temp.path_buffer(), O_CLOEXEC);
    if (fd < 0) {
        // mkostemp leaves its template unchanged; nothing was created that could be removed.
        temp.mark_renamed();
        return os_error("could not create a file in", dir, errno);
    }
    temp.set_fd(fd);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return os_error("could not set the permissions of", temp.path(), errno);
    TRY(write_all(fd, bytes, temp.path()));
    if (::fsync(fd) != 0)
        return os_error("could not write", temp.path(), errno);
    TRY(temp.close());
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        return os_error("could not replace", target, errno);
    temp.mark_renamed();

    // The rename itself reaches the disk with the folder. The new file is already in place and the
    // caller relies on it, so a failure here is not reported as a failed write.
    if (const base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd)
        ::fsync(dir_fd.get());
    return {};
}

[[nodiscard]] Result<bool> rename_unless_taken(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the check for a free name and the rename one step, so a copy kept by
    // someone at the same moment is never overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    return os_error("could not rename", from, errno);
}

[[nodiscard]] Result<bool> path_exists(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    // A path part that is not a folder holds nothing under it either.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return os_error("could not examine", path, errno);
}

[[nodiscard]] Result<SecretString> read_secret_file(const fs::path& file) {
    // O_NONBLOCK keeps a named pipe in the file's place from blocking the open; it has no effect on
    // reading a regular file.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return os_error("could not open", file, errno);

    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return os_error("could not examine", file, errno);
    if (!S_ISREG(st.st_mode))
        return make_error("not a regular file: " + file.string());

    SecretString content;
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == content.size())
            content.resize(2 * content.size());
        const ssize_t got = ::read(fd.get(), content.data() + length, content.size() - length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error("could not read", file, errno);
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    content.resize(length);
    return content;
}

} // namespace quorvane::platform
