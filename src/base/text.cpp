/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds validation, trimming, lookup and
 * repair on that single step. Each step reports either a valid or an invalid length, exactly one
 * of them above zero, so a loop that adds the one that applies keeps advancing. Encoding and the
 * path conversion go the other way or pass bytes on, and check nothing.
 */
#include "base/text.h"

#include <cstdint>

namespace quorvane::text {
namespace {

// Length of the valid UTF-8 sequence that starts at bytes[i], or 0 when none does.
// Follows the well-formed byte sequence table of the Unicode standard, so the length of an invalid
// prefix is where a decoder must put one replacement character.
struct Step {
    size_t valid_length;   // > 0 when a whole code point was decoded
    size_t invalid_length; // bytes to replace with one U+FFFD when valid_length is 0
    uint32_t code_point;
};

Step decode(std::string_view s, size_t i) {
    auto byte = [&](size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
    const int b0 = byte(0);
    if (b0 < 0x80)
        return {1, 0, static_cast<uint32_t>(b0)};
    size_t need;
    // The second byte's range narrows after four lead bytes: E0 and F0 raise the low bound to shut
    // out overlong forms, ED lowers the high one to shut out surrogates, and F4 lowers it to stop
    // at U+10FFFF.
    int lo = 0x80, hi = 0xBF;
    uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {0, 1, 0};
    }
    for (size_t k = 1; k <= need; ++k) {
        const int b = byte(k);
        // Past the end byte() gives -1, below lo, so a truncated sequence fails here too. The
        // bytes accepted so far are replaced together: E2 82 41 fails at k = 2, so E2 82 becomes
        // one U+FFFD and 41 is decoded afresh.
        if (b < lo || b > hi)
            return {0, k, 0};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {need + 1, 0, cp};
}

bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const Step step = decode(bytes, i);
        if (step.valid_length == 0)
            return false;
        i += step.valid_length;
    }
    return true;
}

std::string_view trim(std::string_view utf8) {
    size_t begin = 0;
    while (begin < utf8.size()) {
        const Step step = decode(utf8, begin);
        if (step.valid_length == 0 || !is_white_space(step.code_point))
            break;
        begin += step.valid_length;
    }
    // Scans forward, moving content_end past each character that is not white space, so inner
    // spaces stay and the trailing run drops off. For " a b " begin is 1 and content_end finishes
    // at 4, giving "a b". Invalid bytes count as content.
    size_t end = begin;
    size_t content_end = begin;
    while (end < utf8.size()) {
        const Step step = decode(utf8, end);
        const size_t length = step.valid_length ? step.valid_length : step.invalid_length;
        end += length;
        if (step.valid_length == 0 || !is_white_space(step.code_point))
            content_end = end;
    }
    return utf8.substr(begin, content_end - begin);
}

std::optional<CodePoint> code_point_at(std::string_view utf8, size_t i) {
    const Step step = decode(utf8, i);
    if (step.valid_length == 0)
        return std::nullopt;
    return CodePoint{step.code_point, step.valid_length};
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+20AC comes out as E2 82 AC: its top 4 bits, then 6 and 6.
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    // Only a first guess: a replacement takes three bytes, so repaired text can outgrow its input.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const Step step = decode(bytes, i);
        if (step.valid_length) {
            out.append(bytes.substr(i, step.valid_length));
            i += step.valid_length;
        } else {
            out.append("\xEF\xBF\xBD");
            i += step.invalid_length;
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace quorvane::text
