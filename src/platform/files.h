#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/secret_string.h"

namespace quorvane::platform {

// The path with trailing separators dropped: "a/b/" names the folder "a/b", whose parent is "a"; taken
// as it stands, its parent would be "a/b" itself.
std::filesystem::path without_trailing_separator(std::filesystem::path path);

// Creates the folder and every missing parent folder with `mode`. Folders that already exist are
// left as they are; a path part that exists but is not a folder is an error.
[[nodiscard]] Result<> create_directories(const std::filesystem::path& dir, std::filesystem::perms mode);

// Takes every permission of group and others from the folder `dir` and from everything below it that
// is the user's own, so that its folders end up 0700 and its files 0600 (a read-only file stays
// read-only). Links are neither followed nor changed, and nothing of another user is touched. Entries
// that vanish meanwhile are skipped; after a failure the rest is still done and the first failure is
// returned.
[[nodiscard]] Result<> restrict_to_owner(const std::filesystem::path& dir);

// Replaces `file` with `bytes` so that the file holds either its old content or the new content in
// full, even after a crash or a full disk: the bytes go to a new temporary file in the same folder
// (created with `mode` from the start), reach the disk, and the temporary file is then renamed over
// `file`. On failure the temporary file is removed and `file` is untouched.
[[nodiscard]] Result<> write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                             std::filesystem::perms mode);

// Renames `from` to `to`, or when that name is taken to the first free one of `to`.1, `to`.2, …, never
// replacing anything, and returns the name it took. The rename stays within one file system, so what
// was at `from` is either still there or complete under the new name.
[[nodiscard]] Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

// Renames `from` to `to` in one step that fails when anything is at `to`: true when renamed, false when
// the name is taken, an error otherwise.
[[nodiscard]] Result<bool> rename_unless_taken(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// Whether anything (of any kind) is at `path`: true, false for nothing there, or the error that kept
// it from being examined (a folder the user may not look into, an I/O error).
[[nodiscard]] Result<bool> path_exists(const std::filesystem::path& path);

// The whole content of a regular file, held as a secret. Anything else (a folder, a pipe, a device)
// is an error rather than something to wait on or to read without end.
[[nodiscard]] Result<SecretString> read_secret_file(const std::filesystem::path& file);

} // namespace quorvane::platform
