#include "webview_shell/commands.h"

#include <algorithm>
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
    return std::optional<std::string>(TRY(string_arg(args, name)));
}

[[nodiscard]] Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args,
                                                               std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument " + quoted(name));
    const auto& value = args.at(name);
    if (!value.is_array() || !std::ranges::all_of(value, [](const auto& item) { return item.is_string(); }))
        return make_error("invalid argument " + quoted(name) + ": expected an array of strings");
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value)
        items.push_back(item.get<std::string>());
    return items;
}

} // namespace quorvane::shell
