/*
 * Parses URL text into a Url and writes it back as text, following the URL Standard. parse hands
 * its input to parse_impl, a state machine that walks the bytes with one index, collects the
 * current part in a buffer and moves finished parts into the Url. Hosts go through parse_host,
 * which picks the IPv6, opaque or domain route; a domain becomes ASCII first and is then read as
 * IPv4 when its last label is numeric. Text is percent-encoded while it is stored, so href and the
 * other getters join the parts without encoding again.
 */
#include "url/url.h"

#include <array>
#include <cassert>
#include <charconv>
#include <limits>
#include <utility>

#include "base/text.h"
#include "url/idna.h"

namespace quorvane::url {
namespace {

// ---------------------------------------------------------------------------------------------------
// Character classes

constexpr bool is_ascii_digit(int c) {
    // The classes take int so that the end marker -1 used by the parsers can be passed in; it
    // falls in none of the ranges.
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii(std::string_view text) {
    for (char c : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and pass as
        // ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}
constexpr char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// Expects a hex digit, which the callers test first. Setting bit 0x20 folds upper case to lower,
// so 'F' gives 'f' - 'a' + 10 = 15.
constexpr int hex_value(int c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// Percent-encode sets, each one a superset of the one before it. A byte of a multi-byte UTF-8
// sequence is always above 0x7E, so encoding byte by byte gives the same result as encoding the
// code point's UTF-8 bytes.
enum EncodeSet : uint8_t {
    // A set is one bit, so a table entry holds a byte's membership in all six sets and a test is a
    // single AND.
    kC0Control = 1 << 0,
    kFragment = 1 << 1,
    kQuery = 1 << 2,
    kSpecialQuery = 1 << 3,
    kPath = 1 << 4,
    kUserinfo = 1 << 5,
};

// '%' is put in no set, so escapes already in the input pass through unchanged: "%41" stays "%41"
// and does not become "%2541".
constexpr std::array<uint8_t, 256> make_encode_table() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        // The upper test covers DEL and the bytes 0x80 to 0xFF, so non-ASCII text is escaped
        // whichever set is used.
        bool c0 = c < 0x20 || c > 0x7E;
        if (c0) {
            bits |= kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
        }
        if (c == ' ' || c == '"' || c == '<' || c == '>') {
            bits |= kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
        }
        // The backtick is left alone in both query sets, though the fragment and path sets escape
        // it.
        if (c == '`') {
            bits |= kFragment | kPath | kUserinfo;
        }
        if (c == '#') {
            bits |= kQuery | kSpecialQuery | kPath | kUserinfo;
        }
        // The apostrophe is the one byte that separates the two query sets: in "?a'b" it becomes
        // %27 for an http URL and stays as it is for a scheme that is not special.
        if (c == '\'') {
            bits |= kSpecialQuery;
        }
        if (c == '?' || c == '^' || c == '{' || c == '}') {
            bits |= kPath | kUserinfo;
        }
        if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
            c == '|') {
            // With these escaped, a ':' or '@' inside a user name or password cannot be taken for
            // a separator when the URL is read again.
            bits |= kUserinfo;
        }
        table[static_cast<size_t>(c)] = bits;
    }
    return table;
}
constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (kEncodeTable[c] & set) {
        out += '%';
        out += kHexUpper[c >> 4];
        out += kHexUpper[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

// Bytes that need no escape are gathered as a run and appended in one go. With the path set, "a b"
// appends "a", then "%20", and the last append adds "b".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (kEncodeTable[c] & set) {
            out.append(text.data() + run, i - run);
            append_encoded(out, c, set);
            run = i + 1;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

// A '%' without two hex digits after it is kept as it stands, so this cannot fail: "%41%4" gives
// "A%4". The result is raw bytes and may be malformed UTF-8, which parse_host checks for.
std::string percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
            is_ascii_hex_digit(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Code points that may never appear in a host, and the further ones that may not appear in a domain.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// '%' is refused here but allowed in an opaque host, where escapes are kept and not decoded.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------------------
// Schemes

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    // The special scheme file has no default port and lands here with the schemes that are not
    // special.
    return std::nullopt;
}

// For a special scheme the parser takes '\' like '/', reads the host as a domain or IP address,
// and refuses an empty host unless the scheme is file.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// ---------------------------------------------------------------------------------------------------
// IPv4

enum class NumberParse { kOk, kFailure };

// Parses one dotted part in decimal, octal (leading 0) or hex (leading 0x). Values beyond 32 bits
// saturate: every such value makes the address invalid anyway.
NumberParse parse_ipv4_number(std::string_view input, uint64_t& value) {
    if (input.empty()) {
        return NumberParse::kFailure;
    }
    int radix = 10;
    // Two characters are needed so that a lone "0" stays decimal. A bare "0x" leaves no digits to
    // read and counts as 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    // 2^40 lies above the largest address, and 16 times it plus 15 is still far below 2^64, so a
    // long run of digits cannot wrap round to a small, valid number.
    constexpr uint64_t kSaturated = uint64_t{1} << 40;
    for (char ch : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(ch)) {
            digit = hex_value(ch);
        } else if (radix == 10 && is_ascii_digit(ch)) {
            digit = ch - '0';
        } else if (radix == 8 && ch >= '0' && ch <= '7') {
            digit = ch - '0';
        } else {
            return NumberParse::kFailure;
        }
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        if (value > kSaturated) {
            value = kSaturated;
        }
    }
    return NumberParse::kOk;
}

// True when the last label of a domain looks numeric, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::string_view input) {
    // The trailing dot of "1.2.3.4." is dropped first, as parse_ipv4 does too; otherwise the last
    // label would be empty and the host would pass as a domain.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) {
            return false;
        }
    }
    size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) {
            all_digits = all_digits && is_ascii_digit(c);
        }
        if (all_digits) {
            return true;
        }
    }
    uint64_t ignored;
    // Hex needs its own test, since the 'x' fails the digit test above: "127.0x1" ends in a
    // number, "a.0xzz" does not.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return parse_ipv4_number(last, ignored) == NumberParse::kOk;
    }
    return false;
}

[[nodiscard]] Result<std::string> parse_ipv4(std::string_view input) {
    // One trailing dot is allowed: "127.0.0.1." is the same address.
    if (input.size() > 1 && input.back() == '.') {
        // Done here as well as in ends_in_a_number, or the loop below would find an empty last
        // part and fail.
        input.remove_suffix(1);
    }
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        // Tested before a fifth part could be written past the end of numbers.
        if (count == 4) {
            return make_error("invalid IPv4 address");
        }
        size_t dot = input.find('.', start);
        std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (parse_ipv4_number(part, numbers[count]) != NumberParse::kOk) {
            return make_error("invalid IPv4 address");
        }
        ++count;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return make_error("invalid IPv4 address");
        }
    }
    uint64_t last = numbers[count - 1];
    if (last >= (uint64_t{1} << (8 * (5 - count)))) {
        return make_error("invalid IPv4 address");
    }
    uint64_t address = last;
    for (size_t i = 0; i + 1 < count; ++i) {
        // The leading parts fill the address from its top byte down. For "127.1" the sum is 1 +
        // (127 << 24), which prints as 127.0.0.1.
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// IPv6

[[nodiscard]] Result<std::string> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    // The piece index right after "::", or -1 while none was seen. Pieces are stored from the left
    // as though "::" stood for one zero piece, and are moved to the right end once their number is
    // known.
    int compress = -1;
    size_t p = 0;
    const size_t n = input.size();
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    auto fail = [] { return make_error("invalid IPv6 address"); };

    // A leading ':' is valid just as the first half of "::"; ":1" fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail();
        }
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        // A ninth piece is refused here, before it could be written past the end of address.
        if (piece_index == 8) {
            return fail();
        }
        // Reached at the second colon of "::", since the first was consumed together with the
        // piece before it. A second "::" would leave open how the zeros are split between the two,
        // so it fails.
        if (at(p) == ':') {
            if (compress != -1) {
                return fail();
            }
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // Stops after four digits. A fifth is then neither a separator nor the end and fails
        // below.
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                return fail();
            }
            // The digits just read as hex are the start of a dotted IPv4 tail, so they are read
            // again as decimal.
            p -= length;
            // The tail fills two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6) {
                return fail();
            }
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail();
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    return fail();
                }
                while (is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    // -1 means no digit yet, which tells a leading zero from an empty number. A
                    // digit after a leading zero fails: "01" is not octal here, unlike in
                    // parse_ipv4.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return fail();
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return fail();
                    }
                    ++p;
                }
                address[static_cast<size_t>(piece_index)] =
                    static_cast<uint16_t>(address[static_cast<size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return fail();
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is refused. With "1::" a colon is still left,
            // and the next round takes it as the compression.
            if (at(p) == -1) {
                return fail();
            }
        } else if (at(p) != -1) {
            return fail();
        }
        address[static_cast<size_t>(piece_index)] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, the last one first. For "1::2", compress is 2
        // and piece_index is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros
        // between.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<size_t>(piece_index)],
                      address[static_cast<size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" there is nothing to fill gaps with, so eight pieces must have been given.
        return fail();
    }

    // Serialise, replacing the first longest run of two or more zero pieces with "::".
    int best_start = -1;
    // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
    // keeps the first of two equal runs: 1:0:0:2:0:0:3:4 becomes [1::2:0:0:3:4].
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<size_t>(j)] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written its ':', so one more completes the
            // "::". A run at the very start has nothing before it and writes both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        char buffer[8];
        // Cannot run out of room: a 16-bit piece takes at most four hex digits.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, address[static_cast<size_t>(i)], 16);
        (void)ec;
        out.append(buffer, end);
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Domains

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// True when some label of an ASCII domain starts with "xn--", the only case in which UTS #46 does
// more to an ASCII domain than lower-case it.
bool has_punycode_label(std::string_view domain) {
    // The <= lets the empty label after a trailing dot take part; start then becomes size + 1,
    // which ends the loop.
    for (size_t start = 0; start <= domain.size();) {
        size_t dot = domain.find('.', start);
        size_t end = dot == std::string_view::npos ? domain.size() : dot;
        if (starts_with_xn(domain.substr(start, end - start))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool contains_forbidden_domain_code_point(std::string_view text) {
    for (char c : text) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

// What UTS #46 has changed in its mapping table since Unicode 15.0 for code points that 15.0 already
// had: U+1E9E now maps to U+00DF (which nontransitional processing keeps) instead of "ss", Georgian
// capitals and a few others map instead of being disallowed, and invisible fillers and format
// controls are ignored instead of disallowed. ICU 72 (Debian 12) carries the 15.0 table; applying
// these first gives today's result, and changes nothing with an ICU that has them already. Two
// differences remain: U+1806, now valid, is still refused, and so is every code point assigned after
// the ICU's own Unicode version. kIgnored marks a code point that is dropped.
constexpr char32_t kIgnored = 0xFFFFFFFF;
struct MappingChange {
    char32_t first;
    char32_t last;
    char32_t to; // what first maps to (the rest of the range follows in order), or kIgnored
};
// The first row must hold the lowest code point, because current_idna_mapping returns early for
// anything below it. No row maps to a longer UTF-8 form, so the mapped domain stays within the
// length limit that idna_to_ascii tested on its input.
constexpr MappingChange kMappingChanges[] = {
    {0x04C0, 0x04C0, 0x04CF},     {0x10A0, 0x10C5, 0x2D00},   {0x115F, 0x1160, kIgnored},
    {0x17B4, 0x17B5, kIgnored},   {0x180E, 0x180E, kIgnored}, {0x1E9E, 0x1E9E, 0x00DF},
    {0x2061, 0x2063, kIgnored},   {0x206A, 0x206F, kIgnored}, {0x2132, 0x2132, 0x214E},
    {0x2183, 0x2183, 0x2184},     {0x3164, 0x3164, kIgnored}, {0xFFA0, 0xFFA0, kIgnored},
    {0x1D173, 0x1D17A, kIgnored}, {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB},  {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

char32_t current_idna_mapping(char32_t c) {
    if (c < kMappingChanges[0].first) {
        return c;
    }
    for (const MappingChange& change : kMappingChanges) {
        if (c >= change.first && c <= change.last) {
            // A range keeps its order: U+10A1 is one past U+10A0 and maps to U+2D01. kIgnored is
            // returned without the offset, or the caller could not recognise it.
            return change.to == kIgnored ? kIgnored : change.to + (c - change.first);
        }
    }
    return c;
}

// The domain (valid UTF-8) with the mapping changes above applied.
std::string with_current_idna_mappings(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    for (size_t i = 0; i < domain.size();) {
        const auto c = text::code_point_at(domain, i);
        // A byte that does not decode is copied alone, so the loop still moves forward.
        const size_t length = c ? c->length : 1;
        const char32_t mapped = c ? current_idna_mapping(c->value) : 0;
        if (!c || mapped == c->value) {
            out.append(domain.substr(i, length));
        } else if (mapped != kIgnored) {
            text::append_utf8(out, mapped);
        }
        i += length;
    }
    return out;
}

// The URL Standard's domain to ASCII, which is UTS #46 (idna.h) with the mapping changes above.
[[nodiscard]] Result<std::string> idna_to_ascii(std::string_view input) {
    // The limit is 2^29 - 1 bytes, which keeps to the bound in idna.h and lets the buffer size
    // below, twice the domain plus 16, fit in int32_t.
    if (input.size() > std::numeric_limits<int32_t>::max() / 4) {
        return make_error("invalid host: too long"); // ICU counts in int32_t
    }
    const std::string domain = with_current_idna_mappings(input);
    // Punycode may make a label longer than its UTF-8 form; a second call gets the exact size.
    std::string out(domain.size() * 2 + 16, '\0');
    size_t length = TRY(idna::to_ascii(domain, out));
    if (length > out.size()) {
        out.resize(length);
        length = TRY(idna::to_ascii(domain, out));
        // The buffer now has the size that was asked for, so a still larger answer is a failure
        // and not a reason to try again.
        if (length > out.size()) {
            return make_error("invalid host");
        }
    }
    out.resize(length);
    return out;
}

// Maps a domain to its ASCII form, or fails. A domain that is ASCII already and has no punycode
// label is only lower-cased, which keeps the common case away from ICU.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain) {
    // A forbidden code point fails the host whatever IDNA makes of the rest, so it is refused before
    // IDNA sees it: a NUL in particular never reaches a library that might read it as the end.
    if (domain.empty() || contains_forbidden_domain_code_point(domain)) {
        return make_error("invalid host");
    }
    std::string result;
    if (is_ascii(domain) && !has_punycode_label(domain)) {
        result.reserve(domain.size());
        for (char c : domain) {
            result += to_ascii_lower(c);
        }
    } else {
        auto ascii = idna_to_ascii(domain);
        if (!ascii) {
            return ascii;
        }
        result = std::move(*ascii);
    }
    // Mapping can produce forbidden code points (U+FF05 FULLWIDTH PERCENT SIGN becomes '%'), and
    // can leave nothing at all (a domain made only of ignored code points).
    if (result.empty() || !is_ascii(result) || contains_forbidden_domain_code_point(result)) {
        return make_error("invalid host");
    }
    return result;
}

// A special host is decoded, mapped to ASCII and tested for IPv4. An opaque one is kept as
// written, apart from escaping control and non-ASCII bytes.
enum class HostKind { kSpecial, kOpaque };

[[nodiscard]] Result<std::string> parse_host(std::string_view input, HostKind kind) {
    // Brackets mean IPv6 for both kinds of host. A lone "[" fails because its last character is
    // not ']'.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return make_error("invalid IPv6 address");
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (kind == HostKind::kOpaque) {
        for (char c : input) {
            // Tested on the text as written: "a%20b" passes, because '%' is allowed and the escape
            // is not decoded.
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
                return make_error("invalid host");
            }
        }
        std::string out;
        out.reserve(input.size());
        append_encoded(out, input, kC0Control);
        return out;
    }
    // The states kHost and kFileHost deal with an empty special host themselves before calling
    // this.
    assert(!input.empty());
    // UTF-8 decoding turns a malformed sequence into U+FFFD, which IDNA never allows: such a host
    // fails either way, so it fails here.
    std::string domain = percent_decode(input);
    if (!is_ascii(domain) && !text::is_valid_utf8(domain)) {
        return make_error("invalid host");
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return ascii;
    }
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

// ---------------------------------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::string_view s) {
    // The '|' spelling is accepted in input; kPath turns it into ':' when it stores the segment.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment, so the character after it matters: "C:/x" and "C:" match,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The second argument must already be lower-case, since just the first is folded.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// Looks at text that is already percent-encoded. The encoder leaves '%' alone, so the escaped
// spellings of a dot arrive here unchanged and have to be matched too.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// Removes the last segment, but keeps a drive letter that stands alone in a file URL, so ".."
// cannot climb out of "C:". On an empty path it does nothing.
void shorten_path(Url& url) {
    assert(!url.has_opaque_path);
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) {
        url.path.pop_back();
    }
}

bool is_c0_control_or_space(unsigned char c) {
    return c <= 0x20;
}

// This must list what the kAuthority state reacts to; a delimiter missing here would be swallowed
// by a run and the state would not see it. The same holds for the two functions below and their
// states.
bool is_authority_delimiter(char c, bool special) {
    return c == '@' || c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

// Brackets end a run too: whether a ':' separates the port depends on them.
bool is_host_delimiter(char c, bool special) {
    return c == ':' || c == '[' || c == ']' || c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

bool is_path_delimiter(char c, bool special) {
    return c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

// ---------------------------------------------------------------------------------------------------
// The parser's state machine

enum class State {
    // kPath, kQuery and kFragment exist in EncodeSet too. In the parser the bare name is the
    // encode set, and the state is written with State:: in front.
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
};

// Differs from every byte, because the parser's at() widens bytes through unsigned char to 0 to
// 255.
constexpr int kEof = -1;

[[nodiscard]] Result<Url> parse_impl(std::string_view raw, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are ignored.
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.front()))) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && is_c0_control_or_space(static_cast<unsigned char>(raw.back()))) {
        raw.remove_suffix(1);
    }
    // raw may point into this string from here on, so it has to live until parsing ends; the same
    // goes for repaired below.
    std::string cleaned;
    if (raw.find_first_of("\t\n\r") != std::string_view::npos) {
        cleaned.reserve(raw.size());
        for (char c : raw) {
            if (c != '\t' && c != '\n' && c != '\r') {
                cleaned += c;
            }
        }
        raw = cleaned;
    }
    // The parser works on Unicode scalar values; ill-formed bytes become U+FFFD as they would on the
    // way into a browser's string.
    std::string repaired;
    if (!is_ascii(raw) && !text::is_valid_utf8(raw)) {
        repaired = text::to_valid_utf8(raw);
        raw = repaired;
    }
    const std::string_view input = raw;
    // Signed, because the index is compared with it and goes down to -1 when the first byte is to
    // be read again.
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::kSchemeStart;
    // Holds the part being read and is cleared when that part is done. The exception is kFileHost,
    // which hands a drive letter on to kPath in it.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
    };
    // This view starts after index i, while the one from the next helper starts at it. Both are
    // empty past the end, where substr could throw.
    auto remaining = [&](std::ptrdiff_t i) -> std::string_view {
        return i + 1 < n ? input.substr(static_cast<size_t>(i + 1)) : std::string_view{};
    };
    auto from = [&](std::ptrdiff_t i) -> std::string_view {
        return i < n ? input.substr(static_cast<size_t>(i)) : std::string_view{};
    };

    // A state that leaves the current character to the next state steps p back, and ++p returns to
    // it. The end counts as a character too (kEof): stepping back there gives the next state its
    // turn, and the loop stops once a state takes kEof without stepping back.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
        case State::kSchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += to_ascii_lower(static_cast<char>(c));
                state = State::kScheme;
            } else {
                state = State::kNoScheme;
                --p;
            }
            break;

        case State::kScheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += to_ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                special = is_special_scheme(url.scheme);
                if (url.scheme == "file") {
                    state = State::kFile;
                } else if (special && base != nullptr && base->scheme == url.scheme) {
                    // "http:x" against an http base is a relative reference. With another base or
                    // none, the branch below reads x as the host.
                    state = State::kSpecialRelativeOrAuthority;
                } else if (special) {
                    state = State::kSpecialAuthoritySlashes;
                } else if (remaining(p).starts_with('/')) {
                    state = State::kPathOrAuthority;
                    ++p;
                } else {
                    url.has_opaque_path = true;
                    // An opaque path is one string in path[0]. kOpaquePath appends to that
                    // element, so it has to exist even if no text follows.
                    url.path.assign(1, std::string{});
                    state = State::kOpaquePath;
                }
            } else {
                // There was no scheme after all, so what was read belongs to a relative reference.
                // Setting p to -1 makes ++p start again at index 0; "a/b" comes this way at its
                // '/'.
                buffer.clear();
                state = State::kNoScheme;
                p = -1;
            }
            break;

        case State::kNoScheme:
            // An opaque base such as "mailto:a" has no segments to resolve against, so a reference
            // to it can be nothing but a fragment.
            if (base == nullptr || (base->has_opaque_path && c != '#')) {
                return make_error("missing scheme");
            }
            if (base->has_opaque_path && c == '#') {
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                url.path = base->path;
                url.has_opaque_path = true;
                url.query = base->query;
                url.fragment = std::string{};
                state = State::kFragment;
            } else if (base->scheme != "file") {
                state = State::kRelative;
                --p;
            } else {
                state = State::kFile;
                --p;
            }
            break;

        case State::kSpecialRelativeOrAuthority:
            if (c == '/' && remaining(p).starts_with('/')) {
                state = State::kSpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::kRelative;
                --p;
            }
            break;

        case State::kPathOrAuthority:
            if (c == '/') {
                state = State::kAuthority;
            } else {
                state = State::kPath;
                --p;
            }
            break;

        case State::kRelative:
            assert(base->scheme != "file");
            url.scheme = base->scheme;
            special = is_special_scheme(url.scheme);
            if (c == '/' || (special && c == '\\')) {
                state = State::kRelativeSlash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string{};
                    state = State::kQuery;
                } else if (c == '#') {
                    url.fragment = std::string{};
                    state = State::kFragment;
                } else if (c != kEof) {
                    url.query.reset();
                    shorten_path(url);
                    state = State::kPath;
                    --p;
                }
            }
            break;

        case State::kRelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                state = State::kSpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::kAuthority;
            } else {
                // The path is not copied: "/x" replaces the base's whole path and keeps its host,
                // port and credentials.
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::kPath;
                --p;
            }
            break;

        case State::kSpecialAuthoritySlashes:
            state = State::kSpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining(p).starts_with('/')) {
                ++p;
            } else {
                --p;
            }
            break;

        case State::kSpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::kAuthority;
                --p;
            }
            break;

        case State::kAuthority:
            if (c == '@') {
                // The '@' before this one turned out to be part of the credentials, so it is put
                // back escaped. For "a@b@h" the first '@' stores "a", the second adds "%40b", and
                // the user name is "a%40b".
                if (at_sign_seen) {
                    buffer.insert(0, "%40");
                }
                at_sign_seen = true;
                for (char ch : buffer) {
                    // The first ':' splits name from password, and the flag outlives this loop, so
                    // later colons are escaped: "u:p:q@h" gives "u" and "p%3Aq".
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(ch), kUserinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) {
                    return make_error("missing host");
                }
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::kHost;
            } else {
                std::ptrdiff_t end = p + 1;
                while (end < n && !is_authority_delimiter(input[static_cast<size_t>(end)], special)) {
                    ++end;
                }
                buffer.append(input.substr(static_cast<size_t>(p), static_cast<size_t>(end - p)));
                // Left on the last byte of the run, because the loop's ++p then lands on the
                // delimiter. The other states that take runs do the same.
                p = end - 1;
            }
            break;

        case State::kHost:
            // Between brackets a ':' separates IPv6 pieces, so "[::1]:80" finds its port at the
            // colon after ']'.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) {
                    return make_error("missing host");
                }
                auto host = TRY(parse_host(buffer, special ? HostKind::kSpecial : HostKind::kOpaque));
                url.host = std::move(host);
                buffer.clear();
                state = State::kPort;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) {
                    return make_error("missing host");
                }
                auto host = TRY(parse_host(buffer, special ? HostKind::kSpecial : HostKind::kOpaque));
                url.host = std::move(host);
                buffer.clear();
                state = State::kPathStart;
            } else {
                if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                std::ptrdiff_t end = p + 1;
                while (end < n && !is_host_delimiter(input[static_cast<size_t>(end)], special)) {
                    ++end;
                }
                buffer.append(input.substr(static_cast<size_t>(p), static_cast<size_t>(end - p)));
                p = end - 1;
            }
            break;

        case State::kPort:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<uint32_t>(d - '0');
                        // Tested after each digit, so the number cannot overflow however many
                        // follow. Leading zeros do no harm: "0080" is 80.
                        if (port > 65535) {
                            return make_error("port out of range");
                        }
                    }
                    if (default_port(url.scheme) == port) {
                        url.port.reset();
                    } else {
                        url.port = static_cast<uint16_t>(port);
                    }
                    buffer.clear();
                }
                state = State::kPathStart;
                --p;
            } else {
                return make_error("invalid port");
            }
            break;

        case State::kFile:
            url.scheme = "file";
            special = true;
            // A file URL has a host even when it is empty, which is what makes href write "//"
            // after the scheme.
            url.host = std::string{};
            if (c == '/' || c == '\\') {
                state = State::kFileSlash;
            } else if (base != nullptr && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string{};
                    state = State::kQuery;
                } else if (c == '#') {
                    url.fragment = std::string{};
                    state = State::kFragment;
                } else if (c != kEof) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(from(p))) {
                        shorten_path(url);
                    } else {
                        url.path.clear();
                    }
                    state = State::kPath;
                    --p;
                }
            } else {
                state = State::kPath;
                --p;
            }
            break;

        case State::kFileSlash:
            if (c == '/' || c == '\\') {
                state = State::kFileHost;
            } else {
                if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from(p)) && !base->path.empty() &&
                        is_normalized_windows_drive_letter(base->path[0])) {
                        url.path.push_back(base->path[0]);
                    }
                }
                state = State::kPath;
                --p;
            }
            break;

        case State::kFileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first path segment.
                    state = State::kPath;
                } else if (buffer.empty()) {
                    url.host = std::string{};
                    state = State::kPathStart;
                } else {
                    auto host = TRY(parse_host(buffer, HostKind::kSpecial));
                    if (host == "localhost") {
                        host.clear();
                    }
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::kPathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::kPathStart:
            if (special) {
                state = State::kPath;
                if (c != '/' && c != '\\') {
                    --p;
                }
            } else if (c == '?') {
                url.query = std::string{};
                state = State::kQuery;
            } else if (c == '#') {
                url.fragment = std::string{};
                state = State::kFragment;
            } else if (c != kEof) {
                state = State::kPath;
                if (c != '/') {
                    --p;
                }
            }
            break;

        case State::kPath:
            if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (special && c == '\\');
                // A dot segment that ends the path leaves an empty segment, which keeps the
                // closing slash: both "/a/b/.." and "/a/." become "/a/".
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    if (!slash) {
                        url.path.emplace_back();
                    }
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) {
                        url.path.emplace_back();
                    }
                } else {
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
                        // Stored with ':' because shorten_path and kFileSlash recognise a drive by
                        // that form alone.
                        buffer[1] = ':';
                    }
                    url.path.push_back(std::move(buffer));
                }
                // A moved-from string has unspecified content, and a dot segment was not moved at
                // all, so the buffer is emptied for both cases.
                buffer.clear();
                if (c == '?') {
                    url.query = std::string{};
                    state = State::kQuery;
                } else if (c == '#') {
                    url.fragment = std::string{};
                    state = State::kFragment;
                }
            } else {
                // Take the whole run up to the next delimiter at once.
                std::ptrdiff_t end = p + 1;
                while (end < n && !is_path_delimiter(input[static_cast<size_t>(end)], special)) {
                    ++end;
                }
                append_encoded(buffer, input.substr(static_cast<size_t>(p), static_cast<size_t>(end - p)),
                               kPath);
                p = end - 1;
            }
            break;

        case State::kOpaquePath:
            if (c == '?') {
                url.query = std::string{};
                state = State::kQuery;
            } else if (c == '#') {
                url.fragment = std::string{};
                state = State::kFragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is encoded so that the path keeps it
                // when a later edit drops the query or fragment.
                int next = at(p + 1);
                url.path[0] += next == '?' || next == '#' ? "%20" : " ";
            } else if (c != kEof) {
                // The smallest set applies, so quotes and angle brackets stay as written and just
                // bytes outside 0x20 to 0x7E are escaped.
                append_encoded(url.path[0], static_cast<unsigned char>(c), kC0Control);
            }
            break;

        case State::kQuery:
            if (c == '#') {
                url.fragment = std::string{};
                state = State::kFragment;
            } else if (c != kEof) {
                // The query runs to the first '#'; a further '?' is ordinary text in it.
                size_t end = input.find('#', static_cast<size_t>(p));
                end = end == std::string_view::npos ? input.size() : end;
                append_encoded(*url.query, input.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                               special ? kSpecialQuery : kQuery);
                p = static_cast<std::ptrdiff_t>(end) - 1;
            }
            break;

        case State::kFragment:
            if (c != kEof) {
                // Nothing ends a fragment, so the rest of the input is taken, and a further '#'
                // stays in it unescaped.
                append_encoded(*url.fragment, input.substr(static_cast<size_t>(p)), kFragment);
                p = n - 1;
            }
            break;
        }
        if (p >= n) {
            break;
        }
    }
    return url;
}

void append_path(std::string& out, const Url& url) {
    if (url.has_opaque_path) {
        out += url.path.empty() ? std::string_view{} : std::string_view{url.path[0]};
        return;
    }
    // The slash goes before a segment, so the segments "a" and "" print as "/a/" and an empty list
    // prints nothing.
    for (const std::string& segment : url.path) {
        out += '/';
        out += segment;
    }
}

} // namespace

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::href() const {
    std::string out;
    // An estimate that leaves out the path; the string grows when that is not enough.
    out.reserve(scheme.size() + (host ? host->size() : 0) + username.size() + password.size() + 16 +
                (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
    out += scheme;
    out += ':';
    if (host) {
        out += "//";
        // A password without a user name still needs its colon and is written as ":p@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    }
    if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Without this "/." a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    append_path(out, *this);
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        // The parser leaves port unset when it is the scheme's default, so it appears just when it
        // differs.
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
        return out;
    }
    if (scheme == "blob") {
        // A blob URL made by a page carries the origin of the URL it wraps.
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
    }
    // File URLs and custom schemes share this text, so two equal "null" results do not mean that
    // the origins are the same.
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::host_and_port() const {
    if (!host) {
        return {};
    }
    if (!port) {
        return *host;
    }
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const {
    // parse_ipv6 puts the brackets into host, so an IPv6 address comes out with them, as in
    // "[::1]".
    return host.value_or("");
}

std::string Url::port_text() const {
    // Also empty when the URL named its scheme's default port, since the parser drops that.
    return port ? std::to_string(*port) : std::string{};
}

std::string Url::pathname() const {
    std::string out;
    append_path(out, *this);
    return out;
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : std::string{};
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string{};
}

// Without a base, input that has no scheme fails. The parts taken from a base are copied, so the
// result does not depend on it afterwards.
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base) {
    return parse_impl(input, base);
}

} // namespace quorvane::url
