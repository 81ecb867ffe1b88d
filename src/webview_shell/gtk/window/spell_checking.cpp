// Spell checking in the page's editable fields, with the dictionaries the system has for the languages of
// the user's locale, and English where it has none of those.

#include <string>
#include <vector>

#include "base/log.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/spell_languages.h"

namespace quorvane::shell::gtk {
namespace {

void ask_for(WebKitWebContext* context, const std::vector<std::string>& languages) {
    std::vector<const char*> names;
    for (const auto& language : languages)
        names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

// The languages WebKit found dictionaries for, of those asked for.
std::vector<std::string> loaded(WebKitWebContext* context) {
    std::vector<std::string> languages;
    if (const gchar* const* names = webkit_web_context_get_spell_checking_languages(context))
        for (; *names; ++names)
            languages.emplace_back(*names);
    return languages;
}

} // namespace

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
        locale_names.emplace_back(*name);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // WebKit keeps only the languages the system has a dictionary for.
    ask_for(context, spell_languages(locale_names));
    if (loaded(context).empty())
        ask_for(context, {kFallbackSpellLanguage});
    const auto in_use = loaded(context);
    std::string list;
    for (const auto& language : in_use)
        list += (list.empty() ? "" : ", ") + language;
    if (in_use.empty())
        log::warning(log::kShell,
                     std::string("spell checking: no dictionary for the locale's languages nor for ") +
                         kFallbackSpellLanguage);
    else
        log::debug(log::kShell, "spell checking in " + list);
}

} // namespace quorvane::shell::gtk
