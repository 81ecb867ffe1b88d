#pragma once

// A folder of its own for one test, removed with everything in it when the test ends, and the file
// helpers the tests use around it.

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test_support {

class TempDir {
public:
    // A new folder under a random name (create_directory reports whether it made the folder, so one
    // that exists is never taken over); the same on every system the tests run on.
    explicit TempDir(std::string_view prefix = "qv-test") {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / (std::string(prefix) + "-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
                m_path = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder in " + base.string());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing folders on the way.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The file's bytes, or nothing when it is not a readable regular file.
inline std::optional<std::string> file_content(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path))
        return std::nullopt;
    return read_file(path);
}

// The permission bits, as a number that a failing test prints in a readable way (0600, not bytes).
inline unsigned mode_of(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions());
}

// Makes a folder the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

#ifndef _WIN32
// Things another user of a shared temporary folder can leave at a file's name.
enum class Planted { Link, Fifo, OtherUsersFile };

inline std::vector<Planted> all_planted_kinds() {
    return {Planted::Link, Planted::Fifo, Planted::OtherUsersFile};
}

inline std::string describe(Planted kind) {
    switch (kind) {
    case Planted::Link:
        return "a link to a file of ours";
    case Planted::Fifo:
        return "a FIFO nobody reads";
    case Planted::OtherUsersFile:
        return "a file of another user";
    }
    return "";
}

constexpr std::string_view kPlantedContent = "planted";

// Plants `kind` at `path`; returns the file a link points to (next to it), else `path` itself. The other
// user's file is nobody's (65534) and writable by all, so only a check of its owner keeps us out.
inline std::filesystem::path plant(Planted kind, const std::filesystem::path& path) {
    switch (kind) {
    case Planted::Link: {
        const std::filesystem::path victim = path.parent_path() / "victim";
        write_file(victim, kPlantedContent);
        std::filesystem::create_symlink(victim, path);
        return victim;
    }
    case Planted::Fifo:
        if (::mkfifo(path.c_str(), 0666) != 0)
            throw std::runtime_error("mkfifo failed");
        return path;
    case Planted::OtherUsersFile:
        write_file(path, kPlantedContent);
        if (::chown(path.c_str(), 65534, 65534) != 0 || ::chmod(path.c_str(), 0666) != 0)
            throw std::runtime_error("chown failed");
        return path;
    }
    return path;
}

// Whether what was planted is still as it was: nothing written through the link or into the file.
inline bool planted_untouched(Planted kind, const std::filesystem::path& path,
                              const std::filesystem::path& victim) {
    if (kind == Planted::Fifo)
        return std::filesystem::is_fifo(std::filesystem::symlink_status(path));
    return read_file(victim) == kPlantedContent;
}
#endif

} // namespace quorvane::test_support
