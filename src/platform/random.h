#pragma once

#include <cstddef>
#include <vector>

#include "base/result.h"

namespace quorvane::platform {

// `count` bytes from the operating system's cryptographically secure random source. Fails only when
// the system cannot give randomness at all.
[[nodiscard]] Result<std::vector<std::byte>> secure_random_bytes(std::size_t count);

} // namespace quorvane::platform
