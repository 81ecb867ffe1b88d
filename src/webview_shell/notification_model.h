#pragma once

// What pages ask of desktop notifications, read and checked before anything reaches the notification
// server: the channels a page sets up (and the urgency and sound hints they stand for), the named sets
// of buttons, a notification's own fields, and the notifications each document has on screen. No
// toolkit and no bus here: the facility sends what these describe.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

// How many of each a page may set up; past these a clear error.
inline constexpr size_t kMaxChannels = 64;
inline constexpr size_t kMaxActionTypes = 64;
inline constexpr size_t kMaxActionsPerNotification = 8;
inline constexpr size_t kMaxBatch = 16;
// Notifications a document may have on screen (or on their way there) at once.
inline constexpr size_t kMaxActiveNotifications = 64;
// The action a notification server invokes when the notification itself is clicked.
inline constexpr std::string_view kDefaultActionKey = "default";

enum class Importance { None, Min, Low, Default, High };

struct NotificationChannel {
    std::string id;
    std::string name;
    std::string description;
    Importance importance = Importance::Default;
    // A sound of the desktop's sound theme ("message-new-instant"); "" for the server's own choice.
    std::string sound;
    // No sound at all (`sound: null` or `sound: false`).
    bool silent = false;
    bool vibration = false;
    bool lights = false;
};

// The hints of the Notify call that a channel (and the notification's own `silent`) stands for.
struct NotificationHints {
    uint8_t urgency = 1; // 0 low, 1 normal, 2 critical
    bool suppress_sound = false;
    std::string sound_name; // "" for none
    bool transient = false; // kept out of the server's history
};

struct NotificationAction {
    std::string id;
    std::string title;
};

struct ActionType {
    std::string id;
    std::vector<NotificationAction> actions;
};

// The icon of a notification: an image handle of the page's own images, or an icon of the desktop's
// icon theme by name.
using NotificationIcon = std::variant<std::monostate, uint32_t, std::string>;

struct NotificationRequest {
    std::string title;
    std::string body;
    NotificationIcon icon;
    std::string tag;
    std::string channel; // "" for none
    std::vector<NotificationAction> actions;
    bool silent = false;
};

// The channels and action types pages have set up, by id.
struct NotificationRegistry {
    std::map<std::string, NotificationChannel> channels;
    std::map<std::string, ActionType> action_types;
};

[[nodiscard]] Result<NotificationChannel> parse_channel(const nlohmann::json& args);
nlohmann::json channel_json(const NotificationChannel& channel);
std::string_view importance_name(Importance importance);
NotificationHints notification_hints(const NotificationChannel* channel, bool silent);

// `types` as register_action_types takes it: [{id, actions: [{id, title}]}].
[[nodiscard]] Result<std::vector<ActionType>> parse_action_types(const nlohmann::json& args);

// One notification's arguments; `where` prefixes the names in errors ("notifications[2]." for an entry
// of a batch, "" for a call of its own). An unknown channel or action type is a bad argument.
[[nodiscard]] Result<NotificationRequest> parse_notification(const nlohmann::json& args,
                                                             const NotificationRegistry& registry,
                                                             std::string_view where = "");
// Every entry of a batch, or the first bad one's error (naming its index).
[[nodiscard]] Result<std::vector<NotificationRequest>> parse_batch(const nlohmann::json& args,
                                                                   const NotificationRegistry& registry);

// A document of a window, as the notifications it showed know it.
struct NotificationDocument {
    std::string window;
    uint64_t serial = 0;
    auto operator<=>(const NotificationDocument&) const = default;
};

// A notification on screen, as the shell remembers it.
struct ShownNotification {
    NotificationDocument document;
    // Its document has gone: a click still brings the window back, but no page hears of it.
    bool orphaned = false;
    std::string tag;
    std::string channel;
    std::string page_url; // the address of the page that showed it
    // Clicked, or one of its buttons chosen: done with, though the server may still show it.
    bool acted = false;
};

// The notifications the shell has on screen, by the server's id, and those on their way there. A
// document holds at most kMaxActiveNotifications of them; a tag names at most one per window.
class NotificationBook {
public:
    // Room for one more of `document`'s, or the limit's error.
    [[nodiscard]] Result<> reserve(const NotificationDocument& document, size_t count = 1);
    // The server showed one reserved for `document` under `id` (an id it had already when it replaced
    // one). A document that went meanwhile leaves it orphaned.
    void shown(uint32_t id, ShownNotification notification);
    // A reserved one that was not shown after all.
    void unreserve(const NotificationDocument& document);
    // The one of `window` that a notification tagged `tag` takes the place of; 0 for none.
    uint32_t tagged(const std::string& window, const std::string& tag) const;
    const ShownNotification* find(uint32_t id) const;
    // Marks it acted on; false when it is unknown or was acted on already.
    bool act(uint32_t id);
    // The server closed it: what was known of it.
    std::optional<ShownNotification> closed(uint32_t id);
    // The ids of `document`'s still on screen and not acted on, oldest first.
    std::vector<uint32_t> active(const NotificationDocument& document) const;
    // `document` has gone: its notifications stay on screen, orphaned.
    void forget(const NotificationDocument& document);

private:
    std::map<uint32_t, ShownNotification> m_shown;
    std::vector<uint32_t> m_order; // ids, oldest first
    std::map<NotificationDocument, size_t> m_pending;
};

// Text for a server that reads its body as markup: what would be read as markup is escaped.
std::string escape_markup(std::string_view text);

// The reason a server gives for a notification's end, as pages are told it.
std::string_view close_reason_name(uint32_t reason);

} // namespace quorvane::shell
