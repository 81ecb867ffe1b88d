#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode White_Space characters. The input must be valid UTF-8.
std::string_view trim(std::string_view utf8);

// True when the text holds nothing but Unicode White_Space.
inline bool is_blank(std::string_view utf8) {
    return trim(utf8).empty();
}

// Decodes bytes as UTF-8, putting U+FFFD in place of every maximal invalid subsequence.
std::string to_valid_utf8(std::string_view bytes);

// A path from UTF-8 text. Narrow paths are in the system's code page on Windows, so text from the
// environment or a page never goes through std::filesystem::path(std::string).
std::filesystem::path path_from_utf8(std::string_view utf8);

} // namespace quorvane::text
