// Windows 10 1903 and later carry ICU as a system library, icu.dll, with ICU's C API. It is looked up
// when a domain first needs it, so the program still starts on a Windows without it, and only in the
// system folder: an icu.dll in the program's folder or the current folder is never loaded. Windows'
// own IdnToAscii implements IDNA2003, which maps some domains otherwise than UTS #46 and browsers do,
// so it is no substitute: without icu.dll, a domain that needs UTS #46 is not a URL here.

#include "url/idna.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace quorvane::url::idna {
namespace {

// The part of ICU's C API used here, with the layout and values of ICU's unicode/uidna.h and
// unicode/utypes.h, which every ICU since 4.6 keeps (the C API's types are a stable interface).
struct UIDNA;
using UErrorCode = int;
constexpr UErrorCode kZeroError = 0;
constexpr UErrorCode kBufferOverflowError = 15;
struct UIDNAInfo {
    int16_t size;
    int8_t is_transitional_different;
    int8_t reserved_b3;
    uint32_t errors;
    int32_t reserved_i2;
    int32_t reserved_i3;
};
constexpr uint32_t kCheckBidi = 0x4;
constexpr uint32_t kCheckContextJ = 0x8;
constexpr uint32_t kNontransitionalToAscii = 0x10;
// The errors that the URL Standard does not check and ICU cannot be told not to: an empty label, a
// label or domain too long for DNS, a hyphen at the start or end of a label or in its 3rd and 4th place.
constexpr uint32_t kIgnoredErrors = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

using OpenUts46 = UIDNA* (*)(uint32_t options, UErrorCode* status);
using NameToAsciiUtf8 = int32_t (*)(const UIDNA* idna, const char* name, int32_t length, char* dest,
                                    int32_t capacity, UIDNAInfo* info, UErrorCode* status);

struct Uts46 {
    const UIDNA* idna = nullptr;
    NameToAsciiUtf8 name_to_ascii = nullptr;
    std::string missing; // what is missing when there is no instance
};

template <class Function>
Function find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Loaded once for the process's life: neither the library nor its immutable instance, which ICU
// documents as safe to use from several threads at once, is released before the process ends.
const Uts46& uts46() {
    static const Uts46 loaded = [] {
        Uts46 result;
        HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (icu == nullptr) {
            result.missing = "this Windows has no icu.dll";
            return result;
        }
        const auto open = find<OpenUts46>(icu, "uidna_openUTS46");
        result.name_to_ascii = find<NameToAsciiUtf8>(icu, "uidna_nameToASCII_UTF8");
        if (open == nullptr || result.name_to_ascii == nullptr) {
            result.missing = "the system's icu.dll lacks UTS #46";
            return result;
        }
        UErrorCode status = kZeroError;
        result.idna = open(kNontransitionalToAscii | kCheckBidi | kCheckContextJ, &status);
        if (status > kZeroError || result.idna == nullptr) {
            result.idna = nullptr;
            result.missing = "the system's ICU could not open UTS #46 (error " + std::to_string(status) + ")";
        }
        return result;
    }();
    return loaded;
}

} // namespace

Result<size_t> to_ascii(std::string_view domain, std::span<char> out) {
    const Uts46& icu = uts46();
    if (icu.idna == nullptr) {
        return make_error(std::string(kUnavailable) + " (" + icu.missing + ")");
    }
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    UErrorCode status = kZeroError;
    const int32_t length = icu.name_to_ascii(icu.idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status != kBufferOverflowError && (status > kZeroError || (info.errors & ~kIgnoredErrors) != 0)) {
        return make_error("invalid host");
    }
    return static_cast<size_t>(length);
}

} // namespace quorvane::url::idna
