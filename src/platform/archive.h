#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quorvane::platform {

// Limits on what one archive may put on disk, so a small package cannot fill the disk.
struct UnpackLimits {
    std::uint64_t max_total_bytes = 0;
    std::uint64_t max_entries = 0;
};

// Unpacks the gzip-compressed tar archive in the file `archive` into `folder`, an existing empty folder
// whose path has no symbolic link in it, reading it piece by piece. Only folders, regular files and
// symbolic links that point to a place inside `folder` are accepted; an absolute name, a ".." step, a
// hard link, a device, a FIFO, an entry placed through a link, or a link leaving the folder or leading
// through (or to) another link of the archive fails the whole unpack (what was written so far stays for
// the caller to remove). Permission bits are kept, except set-user-id, set-group-id, sticky and the
// group's and others' write bits.
[[nodiscard]] Result<> unpack_tar_gz(const std::filesystem::path& archive,
                                     const std::filesystem::path& folder, const UnpackLimits& limits);

} // namespace quorvane::platform
