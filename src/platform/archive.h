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

// Unpacks a gzip-compressed tar archive held in memory into `folder`, an existing empty folder whose
// path has no symbolic link in it. Only folders, regular files and symbolic links that point to a
// place inside `folder` are accepted; an absolute name, a ".." step, a hard link, a device, a FIFO or a
// link leaving the folder fails the whole unpack (what was written so far stays for the caller to
// remove). Permission bits are kept, except set-user-id, set-group-id and sticky.
[[nodiscard]] Result<> unpack_tar_gz(std::string_view archive, const std::filesystem::path& folder,
                                     const UnpackLimits& limits);

} // namespace quorvane::platform
