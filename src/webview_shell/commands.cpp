/*
 * Reads typed values out of a call's JSON arguments and converts bytes to and from base64. The
 * readers share no state: each first makes sure that the arguments are an object holding the name,
 * then checks the type, then converts, and reports a failure as an error naming the argument. That
 * order matters because at() throws on a missing member and get() on a mismatched type, while
 * callers expect a Result. The base64 reader builds on the string reader and accepts what the
 * encoder writes.
 */
#include "webview_shell/commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace quorvane::shell {
namespace {

std::string quoted(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text.push_back('\'');
    text.append(name);
    text.push_back('\'');
    return text;
}

} // namespace

[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    // A member that is present but null fails here as a wrong type; only optional_string_arg
    // treats null as left out.
    if (!value.is_string())
        return make_error("invalid argument " + quoted(name) + ": expected a string");
    return value.get<std::string>();
}

[[nodiscard]] Result<uint32_t> u32_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    const std::string expected =
        "invalid argument " + quoted(name) + ": expected an integer from 0 to 4294967295";
    // True for signed and unsigned integers alike, so the sign is settled before the value is
    // widened to uint64_t. Otherwise -1 would turn into a huge positive number and be reported
    // only by luck of the upper limit.
    if (value.is_number_integer()) {
        // A value built in code holds a non-negative integer as signed; only parsed text is unsigned.
        if (!value.is_number_unsigned() && value.get<int64_t>() < 0)
            return make_error(expected);
        const auto n =
            value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
        if (n > 0xFFFFFFFFull)
            return make_error(expected);
        return static_cast<uint32_t>(n);
    }
    if (value.is_number_float()) {
        // JavaScript has one number type: 3.0 arrives as 3 from JSON.stringify, so only true
        // fractions and out-of-range values get here.
        const double d = value.get<double>();
        // A float with a whole value, such as 1e3 in the JSON text, is taken as 1000, while 2.5
        // fails the floor test. The range is tested before the cast because converting an
        // out-of-range double to an integer is undefined.
        if (std::isfinite(d) && d >= 0 && d <= 4294967295.0 && std::floor(d) == d)
            return static_cast<uint32_t>(d);
        return make_error(expected);
    }
    return make_error(expected);
}

[[nodiscard]] Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                                     std::string_view name) {
    if (!args.is_object() || !args.contains(name) || args.at(name).is_null())
        return std::optional<std::string>();
    // A value that is given must still be a string: 5 is an error here, not an absent argument.
    return std::optional<std::string>(TRY(string_arg(args, name)));
}

[[nodiscard]] Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args,
                                                               std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    // The whole array is checked before anything is copied, so the get calls below cannot meet
    // another type. An empty array passes and gives an empty list.
    if (!value.is_array() || !std::ranges::all_of(value, [](const auto& item) { return item.is_string(); }))
        return make_error("invalid argument " + quoted(name) + ": expected an array of strings");
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value)
        items.push_back(item.get<std::string>());
    return items;
}

[[nodiscard]] Result<bool> bool_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    if (!value.is_boolean())
        return make_error("invalid argument " + quoted(name) + ": expected true or false");
    return value.get<bool>();
}

[[nodiscard]] Result<int32_t> i32_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    const std::string expected =
        "invalid argument " + quoted(name) + ": expected an integer from -2147483648 to 2147483647";
    // Unsigned values go first because is_number_integer is true for them as well. Read as
    // int64_t, 18446744073709551615 would become -1 and pass the range check below.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= 0x7FFFFFFFull
                   ? Result<int32_t>(static_cast<int32_t>(value.get<uint64_t>()))
                   : make_error(expected);
    if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX)
            return make_error(expected);
        return static_cast<int32_t>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Both limits are exact as doubles, so the comparison lets through just the values the
        // cast can hold. Fractions, infinities and NaN fall through to the error at the end.
        if (std::isfinite(d) && d >= INT32_MIN && d <= INT32_MAX && std::floor(d) == d)
            return static_cast<int32_t>(d);
    }
    return make_error(expected);
}

bool has_arg(const nlohmann::json& args, std::string_view name) {
    return args.is_object() && args.contains(name) && !args.at(name).is_null();
}

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of a character, or -1 for one outside the alphabet. '=' is outside it
// too, which is how padding in the middle of a text gets refused.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

[[nodiscard]] Result<std::vector<uint8_t>> base64_arg(const nlohmann::json& args, std::string_view name,
                                                      std::size_t max_bytes) {
    const std::string text = TRY(string_arg(args, name));
    const std::string invalid = "invalid argument " + quoted(name) + ": ";
    if (text.size() % 4 != 0)
        return make_error(invalid + "expected base64");
    // Each four characters stand for three bytes, less one for each '=': "TWE=" gives 4 / 4 * 3 -
    // 1 = 2. An empty text passes with length 0 and decodes to no bytes.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    const std::size_t length = text.size() / 4 * 3 - padding;
    // Checked before reserving and decoding, so an oversized argument costs no second buffer.
    if (length > max_bytes)
        return make_error(invalid + "expected at most " + std::to_string(max_bytes) + " bytes");
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    uint32_t group = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0)
            return make_error(invalid + "expected base64");
        // Collects six bits per character; after four, the 24 bits are split into three bytes.
        // "TWFu" has the values 19, 22, 5 and 46, which give 77, 97 and 110.
        group = (group << 6) | static_cast<uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<uint8_t>(group >> 16));
            bytes.push_back(static_cast<uint8_t>(group >> 8));
            bytes.push_back(static_cast<uint8_t>(group));
            group = 0;
        }
    }
    // The last group, short of its padding; the bits it leaves over must be zero.
    if (padding == 2) {
        // Two characters carry 12 bits, of which the low four are spare. "TQ==" gives 1232, so the
        // byte is 1232 >> 4 = 77; "TR==" gives 1233 and is refused, so two texts cannot decode to
        // the same bytes.
        if (group & 0xF)
            return make_error(invalid + "expected base64");
        bytes.push_back(static_cast<uint8_t>(group >> 4));
    } else if (padding == 1) {
        // Three characters carry 18 bits, with two to spare: "TWE=" gives 79236, whose bytes are
        // 77 and 97.
        if (group & 0x3)
            return make_error(invalid + "expected base64");
        bytes.push_back(static_cast<uint8_t>(group >> 10));
        bytes.push_back(static_cast<uint8_t>(group >> 2));
    }
    return bytes;
}

std::string to_base64(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an empty or one-byte input.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0})
            text.push_back(kBase64Alphabet[(group >> shift) & 0x3F]);
    }
    // The missing low bits are filled with zeros, which base64_arg insists on. A single byte 77
    // gives the indexes 19 and 16, hence "TQ==".
    if (i + 1 == bytes.size()) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        text += {kBase64Alphabet[group >> 18], kBase64Alphabet[(group >> 12) & 0x3F], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        text += {kBase64Alphabet[group >> 18], kBase64Alphabet[(group >> 12) & 0x3F],
                 kBase64Alphabet[(group >> 6) & 0x3F], '='};
    }
    return text;
}

} // namespace quorvane::shell
