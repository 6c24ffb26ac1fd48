// Notifications from a page of the local front end in the real browser,
// shown by the program's own start-up routine: the page's Notification
// interface, its permission, the facility's listeners, and balloons in
// Wine's notification area answered by a click.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/front_end.hpp"
#include "support/notification_area.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;

class NotificationPageTest : public FrontEndTest {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs. The page served at "/" is
        // page_route("").
        ASSERT_TRUE(server_started()) << "the local server did not start";
        server().routes({{"/", page_route("")}});
    }

    // The script's value; a failure is reported with the program's output.
    static Json value_of(FrontEndRun& run, const std::string& script) {
        // EXPECT rather than ASSERT, so the test goes on with whatever value came back. The
        // message appends the program's output.
        const PageDriver::Evaluation evaluation = run.page().evaluate(script);
        EXPECT_TRUE(evaluation.ok) << script << ": " << evaluation.error << "\n" << run.process().output();
        return evaluation.value;
    }

    static std::string unique_title(const std::string& base) {
        // The process id and tick count keep this title distinct from toasts left by other runs,
        // so the window search matches only this test's toast.
        return base + " " + std::to_string(::GetCurrentProcessId()) + "." +
               std::to_string(::GetTickCount64());
    }
};

TEST_F(NotificationPageTest, APageIsGrantedPermissionAndEveryActionListenerHearsAClick) {
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // wait_for hands back the expression's value once it is truthy. The trailing operand makes
    // that value the string "granted".
    EXPECT_EQ(run.page().wait_for("Notification.permission === 'granted' && Notification.permission"),
              "granted");
    EXPECT_EQ(value_of(run, "Notification.requestPermission()"), "granted");
    EXPECT_EQ(value_of(run, "window.__BREVIX__.notification.isPermissionGranted()"), true);
    EXPECT_EQ(value_of(run, "window.__BREVIX__.core.invoke('plugin:notification|is_permission_granted')"),
              true);
    // The assignment must throw, and the script returns the error's message.
    EXPECT_EQ(value_of(run,
                       "(() => { try { Notification.permission = 'denied'; return 'set'; } "
                       "catch (e) { return e.message; } })()"),
              "Readonly property");

    // Allowed, but nothing on this platform serves them.
    const Json unserved =
        Json::array({"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                     "get_pending", "list_channels", "permission_state", "show"});
    // The expected refusals are built in the same order as the commands, because Promise.all keeps
    // order.
    Json refusals = Json::array();
    for (const Json& command : unserved)
        refusals.push_back("Command " + command.get<std::string>() + " not found");
    // Each command settles to "answered" or to its rejection, so one array comparison checks all
    // ten.
    EXPECT_EQ(value_of(run, "Promise.all(" + unserved.dump() +
                                ".map((c) => window.__BREVIX__.core.invoke('plugin:notification|' + c)"
                                ".then(() => 'answered', (e) => e)))"),
              refusals);

    // Two listeners, numbered 1 and 2, each push [n, report]. The script resolves true only after
    // both registrations settle.
    ASSERT_EQ(value_of(run,
                       "window.reports = []; Promise.all([1, 2].map((n) => "
                       "window.__BREVIX__.notification.onAction((r) => window.reports.push([n, r]))))"
                       ".then(() => true)"),
              true);
    const std::string title = unique_title("From the page");
    const Json options{{"id", 7}, {"title", title}, {"body", "Room 7 is open"}};
    EXPECT_EQ(value_of(run, "window.__BREVIX__.core.invoke('plugin:notification|notify', {options: " +
                                options.dump() + "})"),
              nullptr);

    // In these tests a toast with a waiting action listener runs on a thread named "notification";
    // one without a listener runs on "toast".
    const HWND window = wait_for_toast(title);
    ASSERT_NE(window, nullptr) << run.process().output();
    EXPECT_EQ(thread_name_of_window(window), std::wstring(L"notification"));
    EXPECT_TRUE(balloon_shown(L"Room 7 is open"));
    click_balloon(window);

    // This waits until both listeners have reported, then returns the array.
    const Json reports = run.page().wait_for("window.reports.length >= 2 && window.reports");
    // The report carries the full notification, so every option the page did not set must appear
    // with its default.
    Json notification{{"actionTypeId", nullptr},
                      {"attachments", Json::array()},
                      {"autoCancel", false},
                      {"body", "Room 7 is open"},
                      {"channelId", nullptr},
                      {"extra", Json::object()},
                      {"group", nullptr},
                      {"groupSummary", false},
                      {"icon", nullptr},
                      {"iconColor", nullptr},
                      {"id", 7},
                      {"inboxLines", Json::array()},
                      {"largeBody", nullptr},
                      {"largeIcon", nullptr},
                      {"ongoing", false},
                      {"schedule", nullptr},
                      {"silent", false},
                      {"sound", nullptr},
                      {"summary", nullptr},
                      {"title", title}};
    const Json report{{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", notification}};
    ASSERT_TRUE(reports.is_array()) << run.process().output();
    EXPECT_EQ(reports.size(), 2u);
    for (const Json& entry : reports)
        EXPECT_EQ(entry.at(1), report) << "listener " << entry.at(0);
    // Once the click is answered, the toast window goes away.
    EXPECT_TRUE(eventually([&] { return toast_window(title) == nullptr; }));
}

TEST_F(NotificationPageTest, AReloadDropsThePagesListeners) {
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();
    ASSERT_EQ(value_of(run,
                       "window.reports = []; window.__BREVIX__.notification"
                       ".onAction((r) => window.reports.push(r)).then(() => true)"),
              true);
    const std::string heard = unique_title("Before the reload");
    (void)value_of(run, "new Notification(" + Json(heard).dump() + ", {body: 'b'}); true");
    const HWND first = wait_for_toast(heard);
    ASSERT_NE(first, nullptr) << run.process().output();
    EXPECT_EQ(thread_name_of_window(first), std::wstring(L"notification"));
    click_balloon(first);
    // The click must be heard before the reload, so the later silence is caused by the reload
    // alone.
    EXPECT_FALSE(run.page().wait_for("window.reports.length === 1").is_null());

    (void)run.page().evaluate("window.oldDocument = true; setTimeout(() => location.reload(), 0); true");
    // This is true only in the new document, once it has loaded and its permission is back.
    ASSERT_FALSE(run.page()
                     .wait_for("!window.oldDocument && document.readyState === 'complete' && "
                               "Notification.permission === 'granted'")
                     .is_null())
        << run.process().output();

    // The page's own options object takes the title and is frozen; with no
    // listener left the toast is shown without anyone waiting for it.
    const std::string unheard = unique_title("After the reload");
    EXPECT_EQ(
        value_of(run, "(() => { const options = {body: 'after'}; new Notification(" + Json(unheard).dump() +
                          ", options); return [Object.isFrozen(options), options.title]; })()"),
        Json::array({true, unheard}));
    const HWND second = wait_for_toast(unheard);
    ASSERT_NE(second, nullptr) << run.process().output();
    // No action listener survived the reload, so the toast runs on the "toast" thread.
    EXPECT_EQ(thread_name_of_window(second), std::wstring(L"toast"));
    click_balloon(second);
    EXPECT_TRUE(eventually([&] { return toast_window(unheard) == nullptr; }));
}

}  // namespace
}  // namespace brevix::test_support
