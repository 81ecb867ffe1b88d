/*
 * Turns the JSON arguments of page calls into checked channels, action types and notifications,
 * and tracks which notifications each document has on screen. The parsers share the member readers
 * at the top; the first bad member ends a parse with an error that names its place.
 * parse_notification resolves channels and action types against the registry, so those have to be
 * in it first. A NotificationBook expects reserve() before sending, then shown() or unreserve(),
 * later act() and closed(); forget() may come at any point. Its m_shown and m_order hold the same
 * ids, while m_pending counts reservations still unanswered.
 */
#include "webview_shell/notification_model.h"

#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <utility>

#include "base/text.h"

namespace quorvane::shell {
namespace {

using nlohmann::json;

// Names in errors are quoted and may carry where the member sits ("notifications[1].title").
std::string named(std::string_view where, std::string_view name) {
    return "'" + std::string(where) + std::string(name) + "'";
}

std::unexpected<Error> missing(std::string_view where, std::string_view name) {
    return make_error("missing required argument " + named(where, name));
}

std::unexpected<Error> invalid(std::string_view where, std::string_view name, std::string_view expected) {
    return make_error("invalid argument " + named(where, name) + ": " + std::string(expected));
}

// Page text goes to the bus, which takes valid UTF-8 only; a lone surrogate from script would not be.
Result<std::string> text_member(const json& args, std::string_view where, std::string_view name,
                                bool required, size_t max_length) {
    // For an optional member null is the same as absent and gives "". A required member that is
    // null gets past this test and is refused below as not being a string.
    if (!args.contains(name) || (!required && args.at(name).is_null())) {
        if (required)
            return missing(where, name);
        return std::string();
    }
    const json& value = args.at(name);
    if (!value.is_string())
        return invalid(where, name, "expected a string");
    // Converted before it is measured, so the limit holds for the text that is returned. It counts
    // bytes, not characters: "é" takes two.
    std::string text = text::to_valid_utf8(value.get_ref<const std::string&>());
    if (text.size() > max_length)
        return invalid(where, name, "expected at most " + std::to_string(max_length) + " bytes");
    return text;
}

// An id of a channel, action type or action: short, and never empty.
Result<std::string> id_member(const json& args, std::string_view where, std::string_view name) {
    std::string id = TRY(text_member(args, where, name, true, 64));
    // parse_notification reads an empty channel as none, so a channel with an empty id could never
    // be named.
    if (id.empty())
        return invalid(where, name, "expected a non-empty string");
    return id;
}

Result<bool> bool_member(const json& args, std::string_view where, std::string_view name) {
    // Absent and null both mean false, but nothing is converted: 0, 1 and "true" are errors.
    if (!args.contains(name) || args.at(name).is_null())
        return false;
    if (!args.at(name).is_boolean())
        return invalid(where, name, "expected true or false");
    return args.at(name).get<bool>();
}

Result<> require_object(const json& args, std::string_view where) {
    if (args.is_object())
        return {};
    // An empty `where` is a call's whole argument object, which has no name to quote. It has to be
    // ruled out before the size() - 1 below, which would wrap around at zero.
    if (where.empty())
        return make_error("arguments must be an object");
    // "notifications[2]." names the entry itself.
    return make_error("invalid argument '" + std::string(where.substr(0, where.size() - 1)) +
                      "': expected an object");
}

// Read in both directions: parse_channel looks for the name, importance_name for the value. A new
// enumerator needs its entry here, or it is written out as "default" and cannot be parsed.
constexpr std::array<std::pair<Importance, std::string_view>, 5> kImportances{{
    {Importance::None, "none"},
    {Importance::Min, "min"},
    {Importance::Low, "low"},
    {Importance::Default, "default"},
    {Importance::High, "high"},
}};

// A list of buttons, [{id, title}], checked for ids that clash with each other or with the click.
Result<std::vector<NotificationAction>> parse_actions(const json& list, std::string_view where,
                                                      std::string_view name) {
    if (!list.is_array())
        return invalid(where, name, "expected an array of {id, title}");
    if (list.size() > kMaxActionsPerNotification)
        return invalid(where, name,
                       "expected at most " + std::to_string(kMaxActionsPerNotification) + " actions");
    std::vector<NotificationAction> actions;
    std::set<std::string> ids;
    for (size_t i = 0; i < list.size(); ++i) {
        // With `where` "notifications[1].", `name` "actions" and i 0 this gives
        // "notifications[1].actions[0].", so a bad title is reported as
        // 'notifications[1].actions[0].title'.
        const std::string at = std::string(where) + std::string(name) + "[" + std::to_string(i) + "].";
        TRY(require_object(list[i], at));
        // Braced initialisers run left to right, so a bad id is reported before a bad title. The
        // title must be present but may be empty.
        NotificationAction action{TRY(id_member(list[i], at, "id")),
                                  TRY(text_member(list[i], at, "title", true, 256))};
        // A button with this id could not be told from a click on the notification.
        if (action.id == kDefaultActionKey)
            return invalid(at, "id", "'default' stands for a click on the notification itself");
        // insert() reports false in `second` when the id is in the set already. Ids are compared
        // after the UTF-8 conversion, as they will be sent.
        if (!ids.insert(action.id).second)
            return invalid(at, "id", "expected an id that no other action of the list has");
        actions.push_back(std::move(action));
    }
    return actions;
}

} // namespace

std::string_view importance_name(Importance importance) {
    for (const auto& [value, name] : kImportances)
        if (value == importance)
            return name;
    return "default";
}

// Sees no registry: storing the channel, and what to do about an id already in use, is up to the
// caller.
Result<NotificationChannel> parse_channel(const json& args) {
    TRY(require_object(args, ""));
    NotificationChannel channel;
    channel.id = TRY(id_member(args, "", "id"));
    channel.name = TRY(text_member(args, "", "name", true, 256));
    channel.description = TRY(text_member(args, "", "description", false, 1024));
    if (args.contains("importance") && !args.at("importance").is_null()) {
        const json& value = args.at("importance");
        // Stays null for anything but a string, so a number ends in the same error as an unknown
        // word. Absent or null importance skips this block and keeps Importance::Default.
        const auto* name = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
        bool known = false;
        for (const auto& [importance, text] : kImportances)
            if (name && *name == text) {
                channel.importance = importance;
                known = true;
            }
        if (!known)
            return invalid("", "importance", "expected \"none\", \"min\", \"low\", \"default\" or \"high\"");
    }
    // Null and false silence the channel and a string names a sound. True, like an absent member,
    // leaves both fields at their defaults, which stands for the server's own choice. The number 0
    // does not compare equal to false in this JSON library, so it is refused.
    if (args.contains("sound")) {
        const json& sound = args.at("sound");
        if (sound.is_null() || sound == false)
            channel.silent = true;
        else if (sound.is_string()) {
            // An empty string passes the loop below and means the same as true.
            // "message-new-instant" passes too, while "a/b" fails at the slash. The cast is needed
            // there because isalnum is undefined for negative values, which bytes above 127 can be
            // as plain char.
            channel.sound = TRY(text_member(args, "", "sound", true, 256));
            // A sound theme's names are plain words with dashes; anything else is no sound it has.
            for (char c : channel.sound)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
                    return invalid("", "sound", "expected a sound name of the desktop's sound theme");
        } else if (sound != true)
            return invalid("", "sound", "expected a sound name, true, false or null");
    }
    channel.vibration = TRY(bool_member(args, "", "vibration"));
    channel.lights = TRY(bool_member(args, "", "lights"));
    return channel;
}

json channel_json(const NotificationChannel& channel) {
    // The reverse of how parse_channel reads `sound`, so its output parses back to the same
    // channel. `silent` is tested first because an empty `sound` alone would read as true.
    json sound = channel.silent ? json(false) : channel.sound.empty() ? json(true) : json(channel.sound);
    return {{"id", channel.id},
            {"name", channel.name},
            {"description", channel.description},
            {"importance", importance_name(channel.importance)},
            {"sound", std::move(sound)},
            {"vibration", channel.vibration},
            {"lights", channel.lights}};
}

// Without a channel the defaults stand: normal urgency, sound allowed. The channel's vibration and
// lights play no part in the hints.
NotificationHints notification_hints(const NotificationChannel* channel, bool silent) {
    NotificationHints hints;
    if (channel) {
        // None gets the same hints as Min: a hint can quiet a notification but not withhold it.
        switch (channel->importance) {
        case Importance::None:
        case Importance::Min:
            // Out of the way: quiet, and gone from the server's history once it is off screen.
            hints.urgency = 0;
            hints.suppress_sound = true;
            hints.transient = true;
            break;
        case Importance::Low:
            hints.urgency = 0;
            hints.suppress_sound = true;
            break;
        case Importance::Default:
            hints.urgency = 1;
            break;
        case Importance::High:
            hints.urgency = 2;
            break;
        }
        // Only ever adds silence, so a Low channel with a sound of its own stays quiet. The name
        // is copied after this, and only when sound is still allowed.
        if (channel->silent)
            hints.suppress_sound = true;
        if (!hints.suppress_sound)
            hints.sound_name = channel->sound;
    }
    // The notification's own flag comes last and can only take sound away; false does not bring it
    // back on a quiet channel. Clearing the name keeps a suppressed notification from carrying
    // one.
    if (silent) {
        hints.suppress_sound = true;
        hints.sound_name.clear();
    }
    return hints;
}

Result<std::vector<ActionType>> parse_action_types(const json& args) {
    TRY(require_object(args, ""));
    if (!args.contains("types"))
        return missing("", "types");
    const json& types = args.at("types");
    if (!types.is_array())
        return invalid("", "types", "expected an array of {id, actions}");
    if (types.size() > kMaxActionTypes)
        return invalid("", "types", "expected at most " + std::to_string(kMaxActionTypes) + " action types");
    std::vector<ActionType> parsed;
    std::set<std::string> ids;
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string at = "types[" + std::to_string(i) + "].";
        TRY(require_object(types[i], at));
        ActionType type{TRY(id_member(types[i], at, "id")), {}};
        // Only clashes within this list are caught; types registered earlier are not known here.
        if (!ids.insert(type.id).second)
            return invalid(at, "id", "expected an id that no other type of the list has");
        // Absent is an error, but an empty array is accepted and gives a type without buttons.
        // Null gets past this test and is refused by parse_actions as not an array.
        if (!types[i].contains("actions"))
            return missing(at, "actions");
        type.actions = TRY(parse_actions(types[i].at("actions"), at, "actions"));
        parsed.push_back(std::move(type));
    }
    return parsed;
}

Result<NotificationRequest> parse_notification(const json& args, const NotificationRegistry& registry,
                                               std::string_view where) {
    TRY(require_object(args, where));
    NotificationRequest request;
    request.title = TRY(text_member(args, where, "title", true, 1024));
    request.body = TRY(text_member(args, where, "body", false, 16 * 1024));
    request.tag = TRY(text_member(args, where, "tag", false, 256));
    if (args.contains("icon") && !args.at("icon").is_null()) {
        // Takes a name, a positive integer, or a floating-point number with a whole value, so 7
        // and 7.0 give the same handle. 0, -1, 7.5 and 4294967296 all end in the error. A handle
        // is only checked for range here, not looked up.
        const json& icon = args.at("icon");
        if (icon.is_string()) {
            std::string name = TRY(text_member(args, where, "icon", true, 256));
            // An empty name is refused rather than read as no icon; leaving the member out or null
            // does that, and keeps the variant at monostate.
            if (name.empty())
                return invalid(where, "icon", "expected an image handle or an icon name");
            request.icon = std::move(name);
        } else if (icon.is_number_unsigned() && icon.get<uint64_t>() > 0 &&
                   icon.get<uint64_t>() <= 0xFFFFFFFFull) {
            request.icon = static_cast<uint32_t>(icon.get<uint64_t>());
        } else if (icon.is_number_float() && std::floor(icon.get<double>()) == icon.get<double>() &&
                   icon.get<double>() >= 1 && icon.get<double>() <= 4294967295.0) {
            // The range is tested on the double first, since converting one that does not fit
            // uint32_t is undefined. NaN fails the comparison with its floor, and infinity fails
            // the upper bound.
            request.icon = static_cast<uint32_t>(icon.get<double>());
        } else {
            return invalid(where, "icon", "expected an image handle or an icon name");
        }
    }
    // The 64 bytes match the limit of id_member, so every id that parse_channel accepts can be
    // named here.
    request.channel = TRY(text_member(args, where, "channel", false, 64));
    if (!request.channel.empty() && !registry.channels.contains(request.channel))
        return invalid(where, "channel",
                       "expected a channel made with notification.create_channel, not '" + request.channel +
                           "'");
    // Null counts as absent for both, so "actions": null beside an "action_type" is not a
    // conflict.
    const bool has_actions = args.contains("actions") && !args.at("actions").is_null();
    const bool has_type = args.contains("action_type") && !args.at("action_type").is_null();
    if (has_actions && has_type)
        return invalid(where, "action_type", "expected either 'actions' or 'action_type', not both");
    if (has_actions)
        request.actions = TRY(parse_actions(args.at("actions"), where, "actions"));
    if (has_type) {
        // Unlike an empty channel, an empty type does not mean none: it is looked up like any
        // other and fails, since id_member lets no type have an empty id.
        const std::string type = TRY(text_member(args, where, "action_type", true, 64));
        const auto found = registry.action_types.find(type);
        if (found == registry.action_types.end())
            return invalid(where, "action_type",
                           "expected a type registered with notification.register_action_types, not '" +
                               type + "'");
        // A copy, so a later change to the registered type does not alter this request.
        request.actions = found->second.actions;
    }
    request.silent = TRY(bool_member(args, where, "silent"));
    return request;
}

Result<std::vector<NotificationRequest>> parse_batch(const json& args, const NotificationRegistry& registry) {
    TRY(require_object(args, ""));
    if (!args.contains("notifications"))
        return missing("", "notifications");
    const json& list = args.at("notifications");
    if (!list.is_array())
        return invalid("", "notifications", "expected an array of notifications");
    // An empty batch is an error, not a call that does nothing.
    if (list.empty() || list.size() > kMaxBatch)
        return invalid("", "notifications",
                       "expected from 1 to " + std::to_string(kMaxBatch) + " notifications");
    std::vector<NotificationRequest> requests;
    // All entries are parsed before any is returned, so one bad entry yields no requests at all
    // and the caller never has half a batch.
    for (size_t i = 0; i < list.size(); ++i)
        requests.push_back(
            TRY(parse_notification(list[i], registry, "notifications[" + std::to_string(i) + "].")));
    return requests;
}

// Works in one pass, so the ampersands it writes are not escaped again. Text that was escaped
// before would be, so it must go through here just once. Multi-byte UTF-8 passes unchanged, as
// none of its bytes equals one of these ASCII characters.
std::string escape_markup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

namespace {
// Servers that never report a notification closed would have the shell remember every one it showed;
// beyond this many the oldest orphans are forgotten.
constexpr size_t kRememberedNotifications = 256;
} // namespace

Result<> NotificationBook::reserve(const NotificationDocument& document, size_t count) {
    // Reservations and live notifications share one limit. With 60 on screen and 3 pending, a
    // count of 1 makes 64 and passes, while 2 makes 65 and is refused whole, with nothing
    // reserved.
    size_t held = m_pending.contains(document) ? m_pending.at(document) : 0;
    for (const auto& [id, shown] : m_shown)
        if (!shown.orphaned && shown.document == document && !shown.acted)
            ++held;
    if (held + count > kMaxActiveNotifications)
        return make_error("notification limit reached: a document may hold " +
                          std::to_string(kMaxActiveNotifications));
    // The entry also tells shown() that the document is still there, so each reservation has to be
    // answered by one shown() or unreserve().
    m_pending[document] += count;
    return {};
}

void NotificationBook::unreserve(const NotificationDocument& document) {
    auto it = m_pending.find(document);
    // Does nothing after forget() has dropped the entry. Otherwise the entry goes when its count
    // reaches zero, so that m_pending only lists documents with something under way.
    if (it != m_pending.end() && --it->second == 0)
        m_pending.erase(it);
}

void NotificationBook::shown(uint32_t id, ShownNotification notification) {
    // A missing entry means that forget() ran after the reservation, so nobody is left to own the
    // notification.
    auto pending = m_pending.find(notification.document);
    if (pending == m_pending.end())
        notification.orphaned = true;
    else
        unreserve(notification.document);
    // A replaced notification keeps its id but counts as the newest: 4, 7, 9 becomes 4, 9, 7 when
    // 7 is shown again. Without the erase the id would be listed twice, and the at() calls on
    // m_shown would throw once it was closed or pruned.
    std::erase(m_order, id);
    m_order.push_back(id);
    m_shown.insert_or_assign(id, std::move(notification));
    // Walks from the oldest and drops orphans only until the size fits: at 257 entries one orphan
    // goes. Those of live documents are never dropped, so the book may stay above the limit.
    for (auto it = m_order.begin(); m_shown.size() > kRememberedNotifications && it != m_order.end();) {
        if (m_shown.at(*it).orphaned) {
            m_shown.erase(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t NotificationBook::tagged(const std::string& window, const std::string& tag) const {
    if (tag.empty())
        return 0;
    // Compares the window and not the serial, so a reloaded page also replaces what the previous
    // document showed under the same tag.
    for (const auto& [id, shown] : m_shown)
        if (shown.document.window == window && shown.tag == tag && !shown.acted)
            return id;
    return 0;
}

// The pointer leads into the map and is good until the entry is erased, by closed() or by the
// pruning in shown().
const ShownNotification* NotificationBook::find(uint32_t id) const {
    auto it = m_shown.find(id);
    return it == m_shown.end() ? nullptr : &it->second;
}

bool NotificationBook::act(uint32_t id) {
    auto it = m_shown.find(id);
    if (it == m_shown.end() || it->second.acted)
        return false;
    // The entry stays, so closed() can still return it, but it no longer counts for the limit, the
    // tag or active(). A repeated report of the same click gets false.
    it->second.acted = true;
    return true;
}

std::optional<ShownNotification> NotificationBook::closed(uint32_t id) {
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return std::nullopt;
    // Moved out before the erase destroys it. The id must leave m_order too, since active() looks
    // up every id listed there.
    ShownNotification notification = std::move(it->second);
    m_shown.erase(it);
    std::erase(m_order, id);
    return notification;
}

std::vector<uint32_t> NotificationBook::active(const NotificationDocument& document) const {
    std::vector<uint32_t> ids;
    // Goes by m_order because the map is sorted by id, which is not the order of showing once an
    // id has been reused.
    for (uint32_t id : m_order) {
        const ShownNotification& shown = m_shown.at(id);
        if (!shown.orphaned && shown.document == document && !shown.acted)
            ids.push_back(id);
    }
    return ids;
}

void NotificationBook::forget(const NotificationDocument& document) {
    // Dropping the reservations is what makes a notification still on its way arrive as an orphan
    // in shown().
    m_pending.erase(document);
    for (auto& [id, shown] : m_shown)
        if (shown.document == document)
            shown.orphaned = true;
}

std::string_view close_reason_name(uint32_t reason) {
    // The numbers are those of the freedesktop NotificationClosed signal, so they are fixed from
    // outside. Any number without a case of its own reads as "undefined".
    switch (reason) {
    case 1:
        return "expired";
    case 2:
        return "dismissed";
    case 3:
        return "closed";
    default:
        return "undefined";
    }
}

} // namespace quorvane::shell
