// A stand-in icu.dll that the build puts beside the URL tests. The parser must load only the system's
// icu.dll: were it to load this one, hosts that need UTS #46 would parse, all as "planted.invalid",
// and the URL tests would say so.

#include <cstdint>
#include <cstring>

extern "C" {

__declspec(dllexport) void* uidna_openUTS46(uint32_t, int* status) {
    static int instance;
    *status = 0;
    return &instance;
}

__declspec(dllexport) int32_t uidna_nameToASCII_UTF8(const void*, const char*, int32_t, char* dest,
                                                     int32_t capacity, void*, int* status) {
    constexpr char kPlanted[] = "planted.invalid";
    constexpr int32_t kLength = sizeof kPlanted - 1;
    *status = 0;
    if (capacity >= kLength)
        std::memcpy(dest, kPlanted, kLength);
    else
        *status = 15; // the buffer is too small
    return kLength;
}
}
