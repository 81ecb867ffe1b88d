/*
 * Answers lookups from a fixed table and filters any environment's values by UTF-8 validity.
 */
#include "platform/environment.h"

#include "base/text.h"

namespace quorvane::platform {

std::optional<std::string> Environment::get_utf8(std::string_view name) const {
    auto value = get(name);
    if (!value || !text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
    // std::less<> lets the map compare a string_view directly, without a temporary string.
    auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

} // namespace quorvane::platform
