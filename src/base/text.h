#pragma once

#include <filesystem>
#include <optional>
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

// A code point and the number of bytes its UTF-8 form takes.
struct CodePoint {
    char32_t value;
    size_t length;
};

// The code point whose UTF-8 form starts at byte `i`; nothing where no well-formed sequence starts.
std::optional<CodePoint> code_point_at(std::string_view utf8, size_t i);

// Appends the UTF-8 form of a code point (a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes as UTF-8, putting U+FFFD in place of every maximal invalid subsequence.
std::string to_valid_utf8(std::string_view bytes);

// A path from UTF-8 text. Narrow paths are in the system's code page on Windows, so text from the
// environment or a page never goes through std::filesystem::path(std::string).
std::filesystem::path path_from_utf8(std::string_view utf8);

} // namespace quorvane::text
