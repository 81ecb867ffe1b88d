/*
 * Reduces locale names to dictionary names in one pass that keeps the caller's order, so the
 * user's first choice stays first; the result is empty when no name qualifies.
 */
#include "webview_shell/spell_languages.h"

#include <algorithm>

namespace quorvane::shell {

std::vector<std::string> spell_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (std::string name : locale_names) {
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX")
            continue;
        // Only language[_TERRITORY] of letters: anything else is no dictionary's name.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        });
        // Cutting creates the duplicates: "de_AT.UTF-8" and "de_AT" both arrive here as "de_AT".
        if (!plain || std::find(languages.begin(), languages.end(), name) != languages.end())
            continue;
        languages.push_back(name);
    }
    return languages;
}

} // namespace quorvane::shell
