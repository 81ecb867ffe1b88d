/*
 * Checks how JSON arguments become notifications, channels, action types and batches, and how a
 * book of shown notifications follows them afterwards. The parser tests walk tables of arguments,
 * each with a fragment of the expected error, and an empty fragment means the call must succeed.
 * Names are looked up in a registry filled beforehand, so a channel or action type has to be there
 * before a notification can use it. The book is driven in a fixed order: reserve a place, report
 * the shown id, then act on, close or forget.
 */
#include "webview_shell/notification_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"

namespace quorvane::shell {
namespace {

using nlohmann::json;
using test_support::Failed;
using test_support::Succeeded;

// One known channel, "mail", and one known action type, "reply" with two buttons, so "news" and
// "forward" in the tables below are unknown names. The channel is built by parse_channel itself,
// so tests that use this registry also depend on that parser accepting an id and a name.
NotificationRegistry registry_with_mail() {
    NotificationRegistry registry;
    registry.channels["mail"] = *parse_channel(json{{"id", "mail"}, {"name", "Mail"}});
    registry.action_types["reply"] = {"reply", {{"reply", "Reply"}, {"archive", "Archive"}}};
    return registry;
}

// Null counts as absent for the optional fields, which is why the second row passes with four of
// them null. An icon may be a non-empty string or a positive whole number: 7 passes, although
// nothing in the registry goes by that number, while "", 0, 1.5 and -3 are refused.
TEST(NotificationModelTest, BadNotificationArgumentsAreNamed) {
    const NotificationRegistry registry = registry_with_mail();
    // Errors inside an array carry the path to the entry, counted from 0. A repeated button id is
    // blamed on the later button, so two buttons with id "a" give actions[1].id.
    struct Case {
        const char* args;
        const char* error; // "" when the arguments are good
    } cases[] = {
        {R"({"title": "New mail"})", ""},
        {R"({"title": "Hi", "body": null, "tag": null, "icon": null, "silent": null})", ""},
        {R"({"title": "Hi", "icon": "mail-unread", "channel": "mail", "action_type": "reply"})", ""},
        {R"({"title": "Hi", "icon": 7})", ""},
        {R"({})", "missing required argument 'title'"},
        {R"([])", "arguments must be an object"},
        {R"({"title": 5})", "invalid argument 'title': expected a string"},
        {R"({"title": "Hi", "body": {}})", "invalid argument 'body': expected a string"},
        {R"({"title": "Hi", "icon": ""})", "invalid argument 'icon'"},
        {R"({"title": "Hi", "icon": 0})", "invalid argument 'icon'"},
        {R"({"title": "Hi", "icon": 1.5})", "invalid argument 'icon'"},
        {R"({"title": "Hi", "icon": -3})", "invalid argument 'icon'"},
        {R"({"title": "Hi", "channel": "news"})", "invalid argument 'channel': expected a channel made"},
        {R"({"title": "Hi", "action_type": "forward"})", "invalid argument 'action_type'"},
        {R"({"title": "Hi", "action_type": "reply", "actions": []})", "not both"},
        {R"({"title": "Hi", "actions": {}})", "invalid argument 'actions'"},
        {R"({"title": "Hi", "actions": [{"id": "x"}]})", "missing required argument 'actions[0].title'"},
        {R"({"title": "Hi", "actions": [{"id": "", "title": "X"}]})", "invalid argument 'actions[0].id'"},
        {R"({"title": "Hi", "actions": [{"id": "default", "title": "X"}]})", "'default' stands for a click"},
        {R"({"title": "Hi", "actions": [{"id": "a", "title": "A"}, {"id": "a", "title": "B"}]})",
         "invalid argument 'actions[1].id'"},
        {R"({"title": "Hi", "actions": [1]})", "invalid argument 'actions[0]': expected an object"},
        {R"({"title": "Hi", "silent": "yes"})", "invalid argument 'silent': expected true or false"},
    };
    for (const auto& c : cases) {
        auto got = parse_notification(json::parse(c.args), registry);
        if (*c.error == '\0') {
            EXPECT_THAT(got, Succeeded()) << c.args;
        } else {
            // An assertion rather than an expectation, because the next line reads error(), which
            // only a failed result has.
            ASSERT_THAT(got, Failed()) << c.args;
            EXPECT_THAT(got.error().message, testing::HasSubstr(c.error)) << c.args;
        }
    }
    // Naming an action type gives the notification that type's buttons in their registered order,
    // so index 1 is "archive".
    const auto typed =
        parse_notification(json::parse(R"({"title": "Hi", "action_type": "reply"})"), registry);
    ASSERT_THAT(typed, Succeeded());
    ASSERT_EQ(typed->actions.size(), 2u);
    EXPECT_EQ(typed->actions[1].id, "archive");
    // A lone surrogate from script could not go on the bus as it is.
    const auto mended = parse_notification(json{{"title", std::string("a\xed\xa0\x80z")}}, registry);
    ASSERT_THAT(mended, Succeeded());
    // Bytes that are not valid UTF-8 must not make the call fail, but they must not stay either.
    // The test asks only that the title changed and leaves open what replaces them.
    EXPECT_NE(mended->title, std::string("a\xed\xa0\x80z"));
}

TEST(NotificationModelTest, ChannelsCheckTheirArgumentsAndStandForUrgencyAndSound) {
    // Importance picks the urgency: none, min and low give 0, default or no importance gives 1,
    // and high gives 2. None and min also make the notification transient. All three lower levels
    // suppress the sound even when one is named, as the min and low rows with "bell" show. A null
    // sound means no sound here, unlike an absent one, which leaves the sound on.
    struct Case {
        const char* args;
        const char* error;
        NotificationHints hints; // of a notification on the channel, and of a silent one
        NotificationHints silent;
    } cases[] = {
        {R"({"id": "c", "name": "C"})", "", {1, false, "", false}, {1, true, "", false}},
        {R"({"id": "c", "name": "C", "importance": "none"})", "", {0, true, "", true}, {0, true, "", true}},
        {R"({"id": "c", "name": "C", "importance": "min", "sound": "bell"})",
         "",
         {0, true, "", true},
         {0, true, "", true}},
        {R"({"id": "c", "name": "C", "importance": "low", "sound": "bell"})",
         "",
         {0, true, "", false},
         {0, true, "", false}},
        {R"({"id": "c", "name": "C", "importance": "default", "sound": "message-new-instant"})",
         "",
         {1, false, "message-new-instant", false},
         {1, true, "", false}},
        {R"({"id": "c", "name": "C", "importance": "high", "sound": true})",
         "",
         {2, false, "", false},
         {2, true, "", false}},
        {R"({"id": "c", "name": "C", "importance": "high", "sound": null})",
         "",
         {2, true, "", false},
         {2, true, "", false}},
        {R"({"id": "c", "name": "C", "sound": false, "vibration": true, "lights": false})",
         "",
         {1, true, "", false},
         {1, true, "", false}},
        {R"({"name": "C"})", "missing required argument 'id'", {}, {}},
        {R"({"id": "", "name": "C"})", "invalid argument 'id'", {}, {}},
        {R"({"id": "c"})", "missing required argument 'name'", {}, {}},
        {R"({"id": "c", "name": "C", "importance": "urgent"})", "invalid argument 'importance'", {}, {}},
        {R"({"id": "c", "name": "C", "importance": 2})", "invalid argument 'importance'", {}, {}},
        {R"({"id": "c", "name": "C", "sound": "../../x.ogg"})", "invalid argument 'sound'", {}, {}},
        {R"({"id": "c", "name": "C", "sound": 3})", "invalid argument 'sound'", {}, {}},
        {R"({"id": "c", "name": "C", "vibration": "on"})", "invalid argument 'vibration'", {}, {}},
    };
    for (const auto& c : cases) {
        auto channel = parse_channel(json::parse(c.args));
        if (*c.error != '\0') {
            ASSERT_THAT(channel, Failed()) << c.args;
            EXPECT_THAT(channel.error().message, testing::HasSubstr(c.error)) << c.args;
            // A refused row has no channel, so the loop must move on before anything below
            // dereferences it.
            continue;
        }
        ASSERT_THAT(channel, Succeeded()) << c.args;
        // Asks for the hints of a plain and of a silent notification on the same channel. Silence
        // suppresses the sound and drops its name but leaves urgency and transience as the channel
        // set them.
        for (bool silent : {false, true}) {
            const NotificationHints got = notification_hints(&*channel, silent);
            const NotificationHints& want = silent ? c.silent : c.hints;
            EXPECT_EQ(got.urgency, want.urgency) << c.args << " silent=" << silent;
            EXPECT_EQ(got.suppress_sound, want.suppress_sound) << c.args << " silent=" << silent;
            EXPECT_EQ(got.sound_name, want.sound_name) << c.args << " silent=" << silent;
            EXPECT_EQ(got.transient, want.transient) << c.args << " silent=" << silent;
        }
        // What list_channels tells reads back as the same channel.
        auto again = parse_channel(channel_json(*channel));
        ASSERT_THAT(again, Succeeded()) << c.args;
        // Both sides are compared as JSON. This also proves that channel_json writes only values
        // parse_channel accepts, for each good row of the table.
        EXPECT_EQ(channel_json(*again), channel_json(*channel)) << c.args;
    }
    // Without a channel the urgency is 1, the same as a channel of default importance gives.
    EXPECT_EQ(notification_hints(nullptr, false).urgency, 1);
}

// An entry is held to the same rules as a single notification, registry lookup included, and its
// error gets the batch's path in front. A missing button title in the first entry therefore reads
// notifications[0].actions[0].title.
TEST(NotificationModelTest, BatchNamesTheIndexOfItsFirstBadEntry) {
    const NotificationRegistry registry = registry_with_mail();
    struct Case {
        // The rows use json::array for their lists because a bare brace list becomes an object
        // when each of its elements is a pair that starts with a string.
        json args;
        const char* error;
    } cases[] = {
        {json{{"notifications", json::array({{{"title", "A"}}, {{"title", "B"}, {"channel", "mail"}}})}}, ""},
        {json::object(), "missing required argument 'notifications'"},
        {json{{"notifications", "A"}}, "invalid argument 'notifications': expected an array"},
        {json{{"notifications", json::array()}}, "invalid argument 'notifications': expected from 1 to 16"},
        {json{{"notifications", json::array({{{"title", "A"}}, {{"body", "no title"}}})}},
         "missing required argument 'notifications[1].title'"},
        {json{{"notifications", json::array({{{"title", "A"}}, 3})}},
         "invalid argument 'notifications[1]': expected an object"},
        {json{{"notifications", json::array({{{"title", "A"}, {"channel", "news"}}})}},
         "invalid argument 'notifications[0].channel'"},
        {json{{"notifications", json::array({{{"title", "A"}, {"actions", json::array({{{"id", "x"}}})}}})}},
         "missing required argument 'notifications[0].actions[0].title'"},
    };
    for (const auto& c : cases) {
        auto got = parse_batch(c.args, registry);
        if (*c.error == '\0') {
            ASSERT_THAT(got, Succeeded()) << c.args;
            // The one good row holds two notifications, so a fixed 2 is enough. Another good row
            // of a different length would need its own expected size.
            EXPECT_EQ(got->size(), 2u);
        } else {
            ASSERT_THAT(got, Failed()) << c.args;
            EXPECT_THAT(got.error().message, testing::HasSubstr(c.error)) << c.args;
        }
    }
    json too_many = json::array();
    // Runs up to and including kMaxBatch and so builds one entry too many, 17 for the 16 named in
    // the error above. Each entry is good by itself, so only the count can be the reason for the
    // refusal.
    for (size_t i = 0; i <= kMaxBatch; ++i)
        too_many.push_back({{"title", "A"}});
    EXPECT_THAT(parse_batch(json{{"notifications", too_many}}, registry), Failed());
}

// The list of buttons is required but may be empty: in the row with two types, types[0] passes
// without buttons and the error falls on the repeated id in types[1]. The button id "default" is
// refused here as it is in a notification's own actions.
TEST(NotificationModelTest, ActionTypesCheckTheirButtons) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"types": [{"id": "reply", "actions": [{"id": "reply", "title": "Reply"}]}]})", ""},
        {R"({})", "missing required argument 'types'"},
        {R"({"types": [{"id": "reply"}]})", "missing required argument 'types[0].actions'"},
        {R"({"types": [{"id": "a", "actions": []}, {"id": "a", "actions": []}]})",
         "invalid argument 'types[1].id'"},
        {R"({"types": [{"id": "a", "actions": [{"id": "default", "title": "D"}]}]})",
         "invalid argument 'types[0].actions[0].id'"},
    };
    for (const auto& c : cases) {
        auto got = parse_action_types(json::parse(c.args));
        if (*c.error == '\0')
            EXPECT_THAT(got, Succeeded()) << c.args;
        else {
            ASSERT_THAT(got, Failed()) << c.args;
            EXPECT_THAT(got.error().message, testing::HasSubstr(c.error)) << c.args;
        }
    }
}

// An ampersand that already begins an entity is escaped like any other, so text that looks escaped
// gains a second layer. Callers must therefore hand in raw text and escape it just once.
TEST(NotificationModelTest, MarkupIsEscapedAndPlainTextKept) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"From Ann", "From Ann"},
        {"<b>Sale</b> & more", "&lt;b&gt;Sale&lt;/b&gt; &amp; more"},
        {"Tom's \"offer\"", "Tom&apos;s &quot;offer&quot;"},
        {"&amp; already", "&amp;amp; already"},
        {"Grüße", "Grüße"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_markup(c.text), c.escaped) << c.text;
}

// Each shown below follows a reserve for the same document: reserve takes a place for a
// notification on its way, and shown turns that place into an entry under the given id.
TEST(NotificationModelTest, BookTracksEachDocumentsNotificationsAndTheirTags) {
    NotificationBook book;
    // Two documents of one window, told apart only by their serial.
    const NotificationDocument first{"main", 1}, second{"main", 2};
    ASSERT_THAT(book.reserve(first), Succeeded());
    book.shown(10, {first, false, "mail-1", "", "", false});
    ASSERT_THAT(book.reserve(first), Succeeded());
    book.shown(11, {first, false, "", "", "", false});
    EXPECT_EQ(book.active(first), (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(book.tagged("main", "mail-1"), 10u);
    // Tags belong to a window label, so another window does not find this one, and 0 means no
    // match. The empty tag gives 0 too, although notification 11 was shown with one: empty means
    // untagged.
    EXPECT_EQ(book.tagged("other", "mail-1"), 0u);
    EXPECT_EQ(book.tagged("main", ""), 0u);

    // Acted on once: not active, not acted on again, and its tag shows a new one.
    EXPECT_TRUE(book.act(10));
    EXPECT_FALSE(book.act(10));
    EXPECT_EQ(book.active(first), std::vector<uint32_t>{11});
    EXPECT_EQ(book.tagged("main", "mail-1"), 0u);
    // Acting on a notification does not take its entry out of the book. The first close still
    // returns it, and only the second finds nothing.
    EXPECT_TRUE(book.closed(10).has_value());
    EXPECT_FALSE(book.closed(10).has_value());

    // A document that goes leaves its notifications orphaned: no later document counts them, and one
    // whose answer comes after it went is orphaned too.
    ASSERT_THAT(book.reserve(first), Succeeded());
    book.forget(first);
    book.shown(12, {first, false, "late", "", "", false});
    // Forgetting a document keeps its entries in the book, where find still reaches them. They
    // only drop out of the active lists.
    EXPECT_TRUE(book.find(11)->orphaned);
    EXPECT_TRUE(book.find(12)->orphaned);
    EXPECT_TRUE(book.active(first).empty());
    EXPECT_TRUE(book.active(second).empty());
    // ... but a later document's notification with the same tag still takes its place.
    EXPECT_EQ(book.tagged("main", "late"), 12u);
    ASSERT_THAT(book.reserve(second), Succeeded());
    // The same id is shown again for the second document. The entry changes owner in place, so it
    // is active again although it had been orphaned.
    book.shown(12, {second, false, "late", "", "", false});
    EXPECT_EQ(book.active(second), std::vector<uint32_t>{12});

    // The limit counts those on their way too.
    NotificationBook full;
    // Takes all 64 places in one call, then turns one into a shown notification. With 63 on their
    // way and 1 shown the total is still 64, so the next reserve is refused.
    ASSERT_THAT(full.reserve(first, kMaxActiveNotifications), Succeeded());
    full.shown(1, {first, false, "", "", "", false});
    const auto refused = full.reserve(first);
    ASSERT_THAT(refused, Failed());
    EXPECT_EQ(refused.error().message, "notification limit reached: a document may hold 64");
    EXPECT_THAT(full.reserve(second), Succeeded());
    // Giving back one place that was never shown brings the count down to 63, so one more reserve
    // fits.
    full.unreserve(first);
    EXPECT_THAT(full.reserve(first), Succeeded());
}

} // namespace
} // namespace quorvane::shell
