#include "platform/files.h"

#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/win32.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_error(std::string_view what, const fs::path& path, DWORD error) {
    return make_error(std::string(what) + " " + path.string() + ": " + win32::error_text(error));
}

// The attributes of what the path names, or INVALID_FILE_ATTRIBUTES with the error in GetLastError().
DWORD attributes_of(const fs::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

bool is_folder(const fs::path& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<> write_all(HANDLE file, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return os_error("could not write", path, ::GetLastError());
        if (written == 0)
            return make_error("could not write " + path.string() + ": nothing was accepted");
        bytes.remove_prefix(written);
    }
    return {};
}

// A name no other file in the folder has, hard to guess in advance.
Result<std::wstring> random_suffix() {
    const auto bytes = TRY(secure_random_bytes(8));
    std::wstring suffix;
    for (std::byte b : bytes) {
        constexpr wchar_t kDigits[] = L"0123456789abcdef";
        suffix += kDigits[static_cast<unsigned>(b) >> 4];
        suffix += kDigits[static_cast<unsigned>(b) & 0xF];
    }
    return suffix;
}

} // namespace

Result<> restrict_to_owner(const fs::path& dir) {
    // Access rights there are lists of users rather than modes; nothing here edits them yet.
    return make_error("restricting a folder to its owner is not supported on Windows: " + dir.string());
}

Result<> create_directories(const fs::path& dir, fs::perms) {
    // Folders get the access rights they inherit from their parent; in the user's profile those are the
    // user's own, which is what the POSIX mode asks for elsewhere.
    std::vector<fs::path> missing;
    for (fs::path path = without_trailing_separator(dir); !path.empty();) {
        const DWORD attributes = attributes_of(path);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return make_error("not a folder: " + path.string());
            break;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return os_error("could not examine", path, error);
        missing.push_back(path);
        fs::path parent = path.parent_path();
        if (parent == path)
            break;
        path = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            // Another process may have created it in the meantime; that folder is as good as ours.
            if (error != ERROR_ALREADY_EXISTS || !is_folder(*it))
                return os_error("could not create the folder", *it, error);
        }
    }
    return {};
}

Result<> write_file_atomically(const fs::path& file, std::string_view bytes, fs::perms) {
    const fs::path target = without_trailing_separator(file);
    if (!target.has_filename())
        return make_error("not a file path: " + file.string());
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";

    const fs::path temp = dir / (L"." + target.filename().wstring() + L"." + TRY(random_suffix()));
    // CREATE_NEW never opens someone else's file, and no sharing keeps other programs out until the
    // file is in place.
    win32::Handle handle(
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        return os_error("could not create a file in", dir, ::GetLastError());
    struct Remover {
        const fs::path& path;
        bool keep = false;
        ~Remover() {
            if (!keep)
                ::DeleteFileW(path.c_str());
        }
    } remover{temp};

    if (auto written = write_all(handle.get(), bytes, temp); !written)
        return written;
    if (!::FlushFileBuffers(handle.get()))
        return os_error("could not write", temp, ::GetLastError());
    handle.close();
    // The replacement is one rename that reaches the disk before the call returns.
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return os_error("could not replace", target, ::GetLastError());
    remover.keep = true;
    return {};
}

Result<bool> rename_unless_taken(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the check for a free name and the rename are one step, so a copy
    // kept by someone at the same moment is never overwritten. Without MOVEFILE_COPY_ALLOWED the rename
    // stays on its volume.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    return os_error("could not rename", from, error);
}

Result<bool> path_exists(const fs::path& path) {
    if (attributes_of(path) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = ::GetLastError();
    // A path part that is not a folder holds nothing under it either (ERROR_PATH_NOT_FOUND).
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    return os_error("could not examine", path, error);
}

Result<SecretString> read_secret_file(const fs::path& file) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all; devices and pipes are told
    // apart by their type below.
    win32::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        return os_error("could not open", file, ::GetLastError());
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return make_error("not a regular file: " + file.string());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle.get(), &size))
        return os_error("could not examine", file, ::GetLastError());

    SecretString content;
    content.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == content.size())
            content.resize(2 * content.size());
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - length, 1u << 30));
        if (!::ReadFile(handle.get(), content.data() + length, chunk, &got, nullptr))
            return os_error("could not read", file, ::GetLastError());
        if (got == 0)
            break;
        length += got;
    }
    content.resize(length);
    return content;
}

} // namespace quorvane::platform
