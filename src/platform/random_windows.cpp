#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

namespace quorvane::platform {

Result<std::vector<std::byte>> secure_random_bytes(std::size_t count) {
    std::vector<std::byte> buffer(count);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // The system's preferred generator (CNG's AES-CTR DRBG, seeded by the kernel); one call takes
        // at most a ULONG's worth.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data() + filled),
                                                  chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0)
            return make_error("the operating system gave no random bytes: status " +
                              std::to_string(static_cast<unsigned long>(status)));
        filled += chunk;
    }
    return buffer;
}

} // namespace quorvane::platform
