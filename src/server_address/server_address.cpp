#include "server_address/server_address.h"

#include <optional>

#include "base/text.h"
#include "engine/default_address.h"
#include "url/url.h"

namespace quorvane::server_address {
namespace {

bool is_usable(std::string_view value) {
    return text::is_valid_utf8(value) && !text::is_blank(value);
}

// The address as set_server_url takes it: trimmed, trailing slashes removed, and starting with
// "http://" or "https://" (lower case); the scheme message otherwise.
[[nodiscard]] Result<std::string_view> candidate_address(std::string_view url) {
    std::string_view candidate = text::trim(url);
    while (candidate.ends_with('/'))
        candidate.remove_suffix(1);
    if (!candidate.starts_with("http://") && !candidate.starts_with("https://"))
        return make_error(std::string(kSchemeMessage));
    return candidate;
}

std::optional<std::string> stored_server_url(settings::SettingsStore& store) {
    if (!store.open())
        return std::nullopt;
    const auto value = store.get(kStoreKey);
    if (!value || !value->is_string())
        return std::nullopt;
    auto stored = value->get<std::string>();
    if (!is_usable(stored))
        return std::nullopt;
    // The file can be written by hand, or by a page through the settings store, so the value is held to
    // what set_server_url would have accepted before it becomes the address the window trusts.
    const auto candidate = candidate_address(stored);
    if (!candidate || !url::parse(*candidate))
        return std::nullopt;
    return stored;
}

} // namespace

std::string resolve_server_url(const platform::Environment& env, settings::SettingsStore& store) {
    if (auto override_url = env.get_utf8(kOverrideVariable); override_url && is_usable(*override_url))
        return *override_url;
    if (auto stored = stored_server_url(store))
        return *stored;
    return std::string(engine::kDefaultServerAddress);
}

std::string get_server_url(const platform::Environment& env, settings::SettingsStore& store) {
    return resolve_server_url(env, store);
}

[[nodiscard]] Result<> set_server_url(std::string_view url, settings::SettingsStore& store,
                                      const MainWindowLookup& main_window) {
    // Text that is not UTF-8 cannot be stored as a JSON string; it is no address either.
    if (!text::is_valid_utf8(url))
        return make_error(std::string(kInvalidUrlMessage));
    const std::string_view candidate = TRY(candidate_address(url));

    TRY(store.open());
    store.set(std::string(kStoreKey), std::string(candidate));
    // Saved at once: the address must survive a crash or a kill as soon as the page was told it was
    // taken. On failure the new value still holds for this run.
    TRY(store.save());

    shell::Window* window = main_window ? main_window() : nullptr;
    if (!window)
        return {};
    const auto parsed = url::parse(candidate);
    if (!parsed)
        return make_error(std::string(kInvalidUrlMessage));
    return window->navigate(parsed->href());
}

} // namespace quorvane::server_address
