/*
 * Checks the notification facility: reading notification options from JSON and echoing them in an
 * action report, the rule that drops the toast identifier for build folders, action-type
 * registration, page commands, and listener bookkeeping. The commands fixture builds each
 * CommandRequest on an application core without windows. Its responder fulfils a promise, so a
 * command's answer can be read back as JSON text or as "error: <message>". The listener fixture
 * builds page channels from "__CHANNEL__:<id>" arguments and checks which entries each removal
 * takes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app_core.hpp"
#include "shell/command.hpp"
#include "shell/facilities/notification.hpp"

namespace brevix::shell::facilities {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A failed read fails the current test without stopping it, and then returns default options so
// the caller can keep going.
NotificationOptions read_ok(const Json& options) {
    // Result is moved from below, so it is not const.
    Result<NotificationOptions> read = read_notification_options(options);
    EXPECT_TRUE(read.ok()) << options.dump() << ": " << (read.ok() ? "" : read.error());
    return read.ok() ? std::move(read).value() : NotificationOptions{};
}

TEST(NotificationReport, AbsentOptionsGetTheirDefaultsAndTheIdOfTheShow) {
    // With no options given, every known field still appears in the report with its default: null
    // for texts, false for flags, an empty array or object for collections. The id is the -17 the
    // show was given, and keys come out sorted.
    const Json report = response_report("tap", report_notification(read_ok(Json::object()), -17));
    EXPECT_EQ(
        report.dump(),
        R"({"actionId":"tap","inputValue":null,"notification":{"actionTypeId":null,"attachments":[],)"
        R"("autoCancel":false,"body":null,"channelId":null,"extra":{},"group":null,"groupSummary":false,)"
        R"("icon":null,"iconColor":null,"id":-17,"inboxLines":[],"largeBody":null,"largeIcon":null,)"
        R"("ongoing":false,"schedule":null,"silent":false,"sound":null,"summary":null,"title":null}})");
}

TEST(NotificationReport, GivenOptionsAreEchoedWithSortedKeysAndUnknownOnesDropped) {
    // The title holds escaped quotes and a closing script tag. The expected dump shows only the
    // quotes escaped. "unknown" and "sound2" are not known fields and are absent from the report.
    const Json options = Json::parse(R"({
        "id": 5, "title": "Hi \"there\" </script>", "body": "b", "channelId": "c", "largeBody": "lb",
        "summary": "s", "actionTypeId": "t", "group": "g", "groupSummary": true, "sound": "Default",
        "inboxLines": ["x", "y"], "icon": "C:\\i.ico", "largeIcon": "li", "iconColor": "#fff",
        "attachments": [{"url": "u", "id": "a"}], "extra": {"z": 1, "a": [2]}, "ongoing": true,
        "autoCancel": true, "silent": true, "schedule": {"at": {"date": "d", "repeating": false}},
        "unknown": 1, "sound2": null})");
    // The options' own id is read, and the report below is given the same 5.
    const NotificationOptions read = read_ok(options);
    EXPECT_EQ(read.id, 5);
    // The id in a report is the one the notification was shown with.
    const Json report = response_report("accept", report_notification(read, 5));
    // Nested objects are sorted too: the attachment written as url-then-id is echoed as
    // id-then-url, and extra's "z" and "a" are swapped.
    EXPECT_EQ(
        report.dump(),
        R"({"actionId":"accept","inputValue":null,"notification":{"actionTypeId":"t",)"
        R"("attachments":[{"id":"a","url":"u"}],"autoCancel":true,"body":"b","channelId":"c",)"
        R"("extra":{"a":[2],"z":1},"group":"g","groupSummary":true,"icon":"C:\\i.ico","iconColor":"#fff",)"
        R"("id":5,"inboxLines":["x","y"],"largeBody":"lb","largeIcon":"li","ongoing":true,)"
        R"("schedule":{"at":{"date":"d","repeating":false}},"silent":true,"sound":"Default",)"
        R"("summary":"s","title":"Hi \"there\" </script>"}})");
}

TEST(NotificationReport, NullCountsAsAbsent) {
    // A JSON null is read like a missing key, for an integer, a text and a flag alike.
    const NotificationOptions read = read_ok({{"id", nullptr}, {"title", nullptr}, {"silent", nullptr}});
    EXPECT_EQ(read.id, std::nullopt);
    EXPECT_EQ(read.text("title"), std::nullopt);
    // report_notification on its own yields the notification object, without the response wrapper.
    // Its silent flag falls back to false.
    EXPECT_EQ(report_notification(read, 1)["silent"], false);
}

// The whole options value must be an object. Each field is checked for its own type, and the first
// bad field's name is in the reason.
TEST(NotificationOptionsReading, IllTypedOptionsAreRefusedWithTheirReason) {
    const struct {
        Json options;
        const char* reason;
    } cases[] = {
        {Json::array(), "invalid type: expected a map of notification options"},
        {"text", "invalid type: expected a map of notification options"},
        {{{"title", 1}}, "invalid type for field `title`: expected a string"},
        {{{"id", "1"}}, "invalid type for field `id`: expected a signed 32-bit integer"},
        {{{"id", 2147483648LL}}, "invalid type for field `id`: expected a signed 32-bit integer"},
        {{{"id", -2147483649LL}}, "invalid type for field `id`: expected a signed 32-bit integer"},
        {{{"id", 1.5}}, "invalid type for field `id`: expected a signed 32-bit integer"},
        {{{"silent", "yes"}}, "invalid type for field `silent`: expected a boolean"},
        {{{"inboxLines", {"a", 1}}}, "invalid type for field `inboxLines`: expected a sequence of strings"},
        {{{"attachments", {1}}}, "invalid type for field `attachments`: expected a sequence of objects"},
        {{{"extra", Json::array()}}, "invalid type for field `extra`: expected an object"},
        {{{"schedule", "now"}}, "invalid type for field `schedule`: expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        Result<NotificationOptions> read = read_notification_options(c.options);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.reason);
    }
    EXPECT_EQ(read_ok({{"id", 2147483647}}).id, 2147483647);
    // The lowest id is spelled -2147483647 - 1 because 2147483648 does not fit in an int, so its
    // negation cannot be written as one literal.
    EXPECT_EQ(read_ok({{"id", -2147483648LL}}).id, -2147483647 - 1);
}

// The identifier is dropped only when the folder path ends in a backslash, then "target", a
// backslash, then "release" or "debug". Per the cases, a leading "\\?\" prefix still matches,
// while forward slashes, a trailing backslash, another case, or a path without the leading
// backslash keep the identifier.
TEST(NotificationIdentity, OnlyTargetDebugAndTargetReleaseFoldersGoWithoutTheIdentifier) {
    const struct {
        const char* folder;
        bool identified;
    } cases[] = {
        {R"(C:\src\app\target\release)", false},
        {R"(C:\src\app\target\debug)", false},
        {R"(\\?\C:\src\app\target\debug)", false},
        {R"(\target\release)", false},
        {R"(C:\Program Files\Brevix)", true},
        // Compared case-sensitively, by whole folder names, at the very end.
        {R"(C:\src\app\Target\Release)", true},
        {R"(C:\src\app\target\RELEASE)", true},
        {R"(C:\src\app\mytarget\release)", true},
        {R"(C:\src\app\target\releases)", true},
        {R"(C:\src\app\target\release\bin)", true},
        {R"(C:\src\app\target\debug\)", true},
        {R"(target\release)", true},
        {"C:/src/app/target/release", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // toast_identity returns the given identifier or nullopt. The expected value is built to
        // match.
        const std::optional<std::string> identity = toast_identity(c.folder, "example.brevix.meet");
        EXPECT_EQ(identity, c.identified ? std::optional<std::string>("example.brevix.meet") : std::nullopt);
    }
}

TEST(NotificationActionTypes, ALaterRegistrationReplacesTheEarlierAndOrderIsKept) {
    ActionTypeTable table;
    // Two types are registered at once. "chat" has an empty action list, which is accepted.
    Result<std::vector<ActionType>> first = read_action_types(Json::parse(R"([
        {"id": "call", "actions": [{"id": "accept", "title": "Accept", "foreground": true},
                                   {"id": "decline", "title": "Decline", "destructive": true}],
         "hiddenPreviewsShowTitle": true},
        {"id": "chat", "actions": []}])"));
    ASSERT_TRUE(first.ok()) << first.error();
    table.add(std::move(first).value());
    // Flattens a type's actions to "id=title" strings in their stored order, which makes order
    // part of the comparison.
    const auto ids = [&](std::string_view type) {
        std::vector<std::string> out;
        for (const NotificationAction& action : table.actions_of(type))
            out.push_back(action.id + "=" + action.title);
        return out;
    };
    EXPECT_EQ(ids("call"), (std::vector<std::string>{"accept=Accept", "decline=Decline"}));
    EXPECT_TRUE(ids("chat").empty());
    // Asking for an unregistered type yields an empty list, not an error.
    EXPECT_TRUE(ids("unknown").empty());

    Result<std::vector<ActionType>> second =
        read_action_types(Json::parse(R"([{"id": "call", "actions": [{"id": "later", "title": "Later"}]}])"));
    ASSERT_TRUE(second.ok()) << second.error();
    table.add(std::move(second).value());
    // Registering "call" again replaces its whole action list, so accept and decline are gone
    // rather than merged with later.
    EXPECT_EQ(ids("call"), (std::vector<std::string>{"later=Later"}));
}

TEST(NotificationActionTypes, IllShapedTypesAreRefusedWithTheirReason) {
    const struct {
        const char* types;
        const char* reason;
    } cases[] = {
        {R"({"id": "x"})", "invalid type: expected a sequence of action types"},
        {R"([1])", "invalid type: expected an action type object"},
        {R"([{"actions": []}])", "missing field `id`"},
        {R"([{"id": 1, "actions": []}])", "invalid type for field `id`: expected a string"},
        {R"([{"id": "x"}])", "missing field `actions`"},
        {R"([{"id": "x", "actions": {}}])", "invalid type for field `actions`: expected a sequence"},
        {R"([{"id": "x", "actions": [{"id": "a"}]}])", "missing field `title`"},
        {R"([{"id": "x", "actions": [{"title": "a"}]}])", "missing field `id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        Result<std::vector<ActionType>> read = read_action_types(Json::parse(c.types));
        // ASSERT stops this iteration, so error() is read only from a failed Result.
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.reason);
    }
}

// The facility's page commands as the bridge hands them over, on an
// application without windows: answers are caught, channels go nowhere.
class NotificationCommands : public ::testing::Test {
protected:
    struct Outcome {
        bool handled = false;
        // Left empty when the command was not handled or no answer arrived in time.
        std::optional<CommandAnswer> answer;
    };

    Outcome call(std::string command, Json body, std::string label = "main") {
        // The responder holds the promise by shared pointer, so the promise outlives this call if
        // an answer comes late.
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        std::future<CommandAnswer> future = promise->get_future();
        // The same label is passed in both places the request takes one.
        CommandRequest request(
            command, std::move(body), {}, label, label, m_app,
            CommandResponder([promise](CommandAnswer answer) { promise->set_value(answer); }));
        Outcome outcome;
        // handle reports whether the facility took the command. The wait happens only then, since
        // an unhandled command is never answered here.
        outcome.handled = m_facility.handle(command, request);
        // After 60 seconds without an answer, answer stays empty and answer_of reports "no
        // answer".
        if (outcome.handled && future.wait_for(60s) == std::future_status::ready)
            outcome.answer = future.get();
        return outcome;
    }

    // The answer as JSON text, or "error: <message>".
    std::string answer_of(std::string command, Json body, std::string label = "main") {
        const Outcome outcome = call(std::move(command), std::move(body), std::move(label));
        if (!outcome.handled) return "unhandled";
        if (!outcome.answer) return "no answer";
        if (outcome.answer->kind == CommandAnswer::Kind::Error)
            return "error: " + outcome.answer->error.get<std::string>();
        // A successful answer is already JSON text, such as "null" or "\"granted\"".
        return outcome.answer->json_text;
    }

    // A task's captures may hold the core; the pool must not be the last
    // thing to let go of it.
    ~NotificationCommands() override { m_core->workers.shutdown(); }

    // Members initialise in declaration order, so m_core exists before m_app is built from it.
    std::shared_ptr<detail::AppCore> m_core = std::make_shared<detail::AppCore>();
    AppHandle m_app{m_core};
    NotificationFacility m_facility;
};

TEST_F(NotificationCommands, PermissionIsGrantedWithoutAPrompt) {
    // Both permission commands answer at once. The check runs even with a null body.
    EXPECT_EQ(answer_of("request_permission", Json::object()), "\"granted\"");
    EXPECT_EQ(answer_of("is_permission_granted", nullptr), "true");
}

TEST_F(NotificationCommands, TheOtherAllowedCommandsAreLeftToTheBridge) {
    // These commands are allowed, but this facility's handle returns false for them, leaving them
    // to the bridge.
    for (const char* command : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                "get_active", "get_pending", "list_channels", "permission_state", "show"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(answer_of(command, Json::object()), "unhandled");
    }
}

TEST_F(NotificationCommands, ArgumentsOfTheWrongShapeGetTheArgumentError) {
    const struct {
        const char* command;
        Json body;
        const char* answer;
    } cases[] = {
        {"notify", Json::object(),
         "error: invalid args `options` for command `notify`: command notify missing required key options"},
        {"notify",
         {{"options", {{"title", 3}}}},
         "error: invalid args `options` for command `notify`: invalid type for field `title`: expected a "
         "string"},
        {"register_action_types",
         {{"types", {{{"id", "x"}}}}},
         "error: invalid args `types` for command `register_action_types`: missing field `actions`"},
        {"remove_active", Json::object(),
         "error: invalid args `notifications` for command `remove_active`: command remove_active missing "
         "required key notifications"},
        {"remove_active",
         {{"notifications", {{{"id", "7"}}}}},
         "error: invalid args `notifications` for command `remove_active`: invalid type for field `id`: "
         "expected a signed 32-bit integer"},
        {"register_listener",
         {{"event", "actionPerformed"}, {"handler", 5}},
         "error: invalid args `handler` for command `register_listener`: invalid channel value `5`, expected "
         "a string in the `__CHANNEL__:ID` format"},
        {"remove_listener",
         {{"event", "actionPerformed"}},
         "error: invalid args `channelId` for command `remove_listener`: command remove_listener missing "
         "required key channelId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + (" " + c.body.dump()));
        // Each expected string starts with "error: ", so an unhandled command or a missing answer
        // shows up as a mismatch.
        EXPECT_EQ(answer_of(c.command, c.body), c.answer);
    }
}

TEST_F(NotificationCommands, WellFormedCallsAnswerNull) {
    // Every well-formed call here answers the JSON literal null.
    EXPECT_EQ(answer_of("register_action_types",
                        {{"types", {{{"id", "x"}, {"actions", {{{"id", "a"}, {"title", "A"}}}}}}}}),
              "null");
    EXPECT_EQ(answer_of("remove_active", {{"notifications", {{{"id", 7}}}}}), "null");
    // The handler string names channel 3, which the removals below refer to by the number 3.
    EXPECT_EQ(answer_of("register_listener", {{"event", "actionPerformed"}, {"handler", "__CHANNEL__:3"}}),
              "null");
    // Removing is answered the same whether or not an entry went.
    EXPECT_EQ(answer_of("remove_listener", {{"event", "actionPerformed"}, {"channelId", 3}}), "null");
    EXPECT_EQ(answer_of("remove_listener", {{"event", "actionPerformed"}, {"channelId", 3}}), "null");
    // Nothing is shown natively, but the page is answered at once.
    EXPECT_EQ(answer_of("notify", {{"options", {{"title", "t"}}}}), "null");
}

// Listener bookkeeping, with channels that lead nowhere.
class NotificationListeners : public ::testing::Test {
protected:
    PageChannel channel(std::uint32_t id, const std::string& webview) {
        // The channel is built from the same argument form the page sends, for one webview. A
        // malformed argument would fail the test here.
        Result<PageChannel> made =
            PageChannel::from_argument("__CHANNEL__:" + std::to_string(id), m_app, webview);
        EXPECT_TRUE(made.ok());
        return std::move(made).value();
    }
    void add(std::string event, std::uint32_t id, std::string webview, std::string window) {
        // An entry holds the event, the webview, the window and the channel, in that order.
        m_list.add({std::move(event), webview, std::move(window), channel(id, webview)});
    }
    // Channel ids for an event, in the order their entries were added.
    std::vector<std::uint32_t> ids(std::string_view event) const {
        std::vector<std::uint32_t> out;
        for (const PageChannel& channel : m_list.channels_for(event))
            out.push_back(channel.id());
        return out;
    }

    std::shared_ptr<detail::AppCore> m_core = std::make_shared<detail::AppCore>();
    AppHandle m_app{m_core};
    ListenerList m_list;
};

TEST_F(NotificationListeners, RemovingTakesOnlyTheEventAndChannelNamed) {
    add("actionPerformed", 1, "main", "main");
    add("notification", 1, "main", "main");
    add("actionPerformed", 2, "main", "main");
    add("actionPerformed", 1, "other", "other");
    EXPECT_TRUE(m_list.listens("actionPerformed"));
    // Event names are compared case-sensitively.
    EXPECT_FALSE(m_list.listens("actionperformed"));
    // Entries from both pages are listed together, in insertion order: 1 and 2 on main, then 1 on
    // other.
    EXPECT_EQ(ids("actionPerformed"), (std::vector<std::uint32_t>{1, 2, 1}));

    // Both pages' entries with that channel id and event go.
    EXPECT_EQ(m_list.remove("actionPerformed", 1), 2u);
    // Channel 2 on the same event is untouched.
    EXPECT_EQ(ids("actionPerformed"), (std::vector<std::uint32_t>{2}));
    // The same channel id under another event is untouched too.
    EXPECT_EQ(ids("notification"), (std::vector<std::uint32_t>{1}));
    // Removing what is already gone reports 0, not an error.
    EXPECT_EQ(m_list.remove("actionPerformed", 1), 0u);
    EXPECT_EQ(m_list.remove("actionPerformed", 2), 1u);
    // With its last entry gone, the event has no listeners.
    EXPECT_FALSE(m_list.listens("actionPerformed"));
}

TEST_F(NotificationListeners, ANewDocumentDropsItsPagesEntriesAndAClosedWindowItsOwn) {
    add("actionPerformed", 1, "main", "main");
    add("actionPerformed", 2, "side", "side");
    add("notification", 3, "main", "main");
    add("actionPerformed", 4, "inner", "side");
    // remove_page matches the webview: both "main" entries go. The entry whose webview is "inner"
    // stays, even though its window is "side".
    EXPECT_EQ(m_list.remove_page("main"), 2u);
    EXPECT_EQ(ids("actionPerformed"), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_FALSE(m_list.listens("notification"));
    // remove_window matches the window, so it takes the "side" entry and the "inner" one that
    // lives in that window.
    EXPECT_EQ(m_list.remove_window("side"), 2u);
    EXPECT_FALSE(m_list.listens("actionPerformed"));
}

}  // namespace
}  // namespace brevix::shell::facilities
