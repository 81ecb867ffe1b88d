#pragma once

// The languages spell checking asks the system's dictionaries for: those of the user's locale.

#include <string>
#include <vector>

namespace quorvane::shell {

// From the locale names in the user's order of preference (as g_get_language_names gives them:
// "de_AT.UTF-8", "de_AT", "de", "C"), the dictionary names to ask for ("de_AT", "de"), each once,
// without encodings, modifiers or the C and POSIX locales.
std::vector<std::string> spell_languages(const std::vector<std::string>& locale_names);

// What is asked for when none of the locale's languages has a dictionary.
inline constexpr const char* kFallbackSpellLanguage = "en_US";

} // namespace quorvane::shell
