// The notification facility with the real notification layer, balloons in
// Wine's notification area, and a page that only records the scripts run in
// it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_literal.hpp"
#include "shell/app_core.hpp"
#include "shell/command.hpp"
#include "shell/facilities/notification.hpp"
#include "support/notification_area.hpp"
#include "support/recording_web_view.hpp"

namespace brevix::shell::facilities {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using test_support::balloon_shown;
using test_support::click_balloon;
using test_support::eventually;
using test_support::icon_present;
using test_support::thread_name_of_window;
using test_support::toast_window;

using test_support::RecordingWebView;

// A window whose operations all succeed or do nothing. m_page is public so the fixture can read
// the scripts the facility ran in it.
class PageWindow final : public Window {
public:
    explicit PageWindow(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    void show() override {}
    void close() override {}
    webview::WebView* web_view() override { return &m_page; }
    void* native_handle() const override { return nullptr; }

    RecordingWebView m_page;

private:
    std::string m_label;
};

// One message a channel delivered to the page.
struct Delivery {
    std::uint32_t channel = 0;
    std::uint32_t index = 0;
    // The message is held as JSON text, already converted from the script literal.
    std::string message;  // JSON text as the page got it
};

class NotificationToasts : public ::testing::Test {
protected:
    NotificationToasts() {
        // The core holds the page window under "main", the label that requests below come from.
        m_core->identifier = "example.brevix.notifytest";
        m_core->windows.push_back(m_window);
    }
    // A task's captures may hold the core; the pool must not be the last
    // thing to let go of it.
    ~NotificationToasts() override { m_core->workers.shutdown(); }

    // The call's one answer as JSON text, or "error: <message>".
    std::string call(const std::string& command, Json body) {
        // The promise is shared because the responder may be copied. It is set once, by the
        // facility's single answer.
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        std::future<CommandAnswer> future = promise->get_future();
        CommandRequest request(
            command, std::move(body), {}, "main", "main", m_app,
            CommandResponder([promise](CommandAnswer answer) { promise->set_value(answer); }));
        // A command the facility does not take gives "unhandled", with no wait.
        if (!m_facility.handle(command, request)) return "unhandled";
        // This waits up to 60 seconds, so a lost answer fails the comparison instead of hanging.
        if (future.wait_for(60s) != std::future_status::ready) return "no answer";
        const CommandAnswer answer = future.get();
        // An error answer carries a JSON string message.
        if (answer.kind == CommandAnswer::Kind::Error) return "error: " + answer.error.get<std::string>();
        return answer.json_text;
    }

    void listen(const std::string& event, std::uint32_t channel) {
        // A handler of "__CHANNEL__:N" makes deliveries arrive as runCallback scripts for channel
        // N.
        ASSERT_EQ(call("register_listener",
                       {{"event", event}, {"handler", "__CHANNEL__:" + std::to_string(channel)}}),
                  "null");
    }

    static HWND shown(const std::string& title) { return test_support::wait_for_toast(title); }

    // The messages channels delivered, in the order the page got them.
    std::vector<Delivery> deliveries() const {
        // This matches scripts ending in runCallback(channel, { message: ..., index: n }). For
        // "runCallback(11, { message: ..., index: 0 })" it gives channel 11 and index 0, with
        // group 2 converted back to JSON text.
        static const std::regex kDelivery(R"(runCallback\((\d+), \{ message: (.*), index: (\d+) \}\)$)");
        std::vector<Delivery> found;
        for (const std::string& script : m_window->m_page.scripts()) {
            std::smatch match;
            if (std::regex_search(script, match, kDelivery))
                found.push_back({static_cast<std::uint32_t>(std::stoul(match[1])),
                                 static_cast<std::uint32_t>(std::stoul(match[3])),
                                 test_support::json_text_of(match[2].str())});
        }
        return found;
    }

    std::vector<Delivery> wait_for_deliveries(std::size_t count) const {
        std::vector<Delivery> found;
        // found is reassigned on each poll, so the message reports the last count seen.
        EXPECT_TRUE(eventually([&] { return (found = deliveries()).size() >= count; }))
            << found.size() << " of " << count << " reports";
        return found;
    }

    static std::string unique_title(const std::string& base) {
        // The counter is static, so it goes on rising across tests in the same process.
        static int counter = 0;
        return base + " " + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++counter);
    }

    // The declaration order matters: m_core is set before m_app takes it.
    std::shared_ptr<detail::AppCore> m_core = std::make_shared<detail::AppCore>();
    AppHandle m_app{m_core};
    std::shared_ptr<PageWindow> m_window = std::make_shared<PageWindow>("main");
    NotificationFacility m_facility;
};

TEST_F(NotificationToasts, ABalloonIsShownAndItsClickReportsTapToEveryActionListener) {
    listen("actionPerformed", 11);
    listen("actionPerformed", 12);
    listen("notification", 13);
    // A balloon has no buttons: a registered type changes nothing here.
    ASSERT_EQ(call("register_action_types",
                   {{"types", {{{"id", "call"}, {"actions", {{{"id", "accept"}, {"title", "Accept"}}}}}}}}),
              "null");
    const std::string title = unique_title("Meeting starts");
    ASSERT_EQ(call("notify",
                   {{"options",
                     {{"id", 42}, {"title", title}, {"body", "Room 4 is open"}, {"actionTypeId", "call"}}}}),
              "null");

    const HWND window = shown(title);
    ASSERT_NE(window, nullptr) << "no toast window";
    EXPECT_EQ(thread_name_of_window(window), std::wstring(L"notification"));
    EXPECT_TRUE(balloon_shown(L"Room 4 is open"));
    // Nothing may be delivered before the click.
    EXPECT_TRUE(deliveries().empty());

    click_balloon(window);
    const std::vector<Delivery> reports = wait_for_deliveries(2);
    // The expected report is built with the facility's own option reader and report builder, using
    // id 42.
    Json expected_notification = report_notification(
        read_notification_options(
            {{"id", 42}, {"title", title}, {"body", "Room 4 is open"}, {"actionTypeId", "call"}})
            .value(),
        42);
    const std::string expected = response_report("tap", expected_notification).dump();
    ASSERT_EQ(reports.size(), 2u);
    // The two reports must come on channels 11 and 12 in either order. The "notification" listener
    // on 13 gets nothing.
    EXPECT_EQ(reports[0].channel + reports[1].channel, 11u + 12u);
    EXPECT_NE(reports[0].channel, reports[1].channel);
    for (const Delivery& report : reports) {
        // Index 0 shows each report was the first message on its channel.
        EXPECT_EQ(report.index, 0u);
        EXPECT_EQ(report.message, expected);
    }
    // The answer is in: the icon and its window go.
    EXPECT_TRUE(eventually([&] { return toast_window(title) == nullptr; }));
    EXPECT_FALSE(icon_present(window));
}

TEST_F(NotificationToasts, WithoutATitleTheProductNameIsShownAndTheReportCarriesTheDrawnId) {
    listen("actionPerformed", 5);
    ASSERT_EQ(call("notify", {{"options", {{"body", "untitled"}, {"actionTypeId", "unregistered"}}}}),
              "null");
    // Without a title the toast is found under "Brevix", yet the report's title stays null.
    const HWND window = shown("Brevix");
    ASSERT_NE(window, nullptr);
    click_balloon(window);
    const std::vector<Delivery> reports = wait_for_deliveries(1);
    ASSERT_EQ(reports.size(), 1u);
    const Json report = Json::parse(reports[0].message);
    EXPECT_EQ(report["actionId"], "tap");
    EXPECT_TRUE(report["notification"]["title"].is_null());
    // The id was not given, so only its being an integer is checked.
    EXPECT_TRUE(report["notification"]["id"].is_number_integer());
    EXPECT_TRUE(eventually([] { return toast_window("Brevix") == nullptr; }));
}

TEST_F(NotificationToasts, ANotificationShownWithoutAnActionListenerIsNeverReported) {
    listen("notification", 21);
    const std::string unheard = unique_title("Unheard");
    ASSERT_EQ(call("notify", {{"options", {{"title", unheard}, {"body", "first"}}}}), "null");
    const HWND first = shown(unheard);
    ASSERT_NE(first, nullptr);
    // A "notification" listener alone does not make the toast wait: it runs on the "toast" thread.
    EXPECT_EQ(thread_name_of_window(first), std::wstring(L"toast"));

    // A listener that comes later does not hear the earlier toast.
    listen("actionPerformed", 22);
    click_balloon(first);
    EXPECT_TRUE(eventually([&] { return toast_window(unheard) == nullptr; }));

    const std::string heard = unique_title("Heard");
    ASSERT_EQ(call("notify", {{"options", {{"title", heard}, {"body", "second"}}}}), "null");
    const HWND second = shown(heard);
    ASSERT_NE(second, nullptr);
    click_balloon(second);
    (void)wait_for_deliveries(1);
    EXPECT_TRUE(eventually([&] { return toast_window(heard) == nullptr; }));
    // By now a report of the first toast would long have come.
    const std::vector<Delivery> all = deliveries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].channel, 22u);
    EXPECT_EQ(Json::parse(all[0].message)["notification"]["title"], heard);
}

TEST_F(NotificationToasts, ANewDocumentOrAClosedWindowTakesItsListenersAlong) {
    const WindowHandle main(m_core, "main");
    // Each drop, a new page load or the window's destruction, must release the listener registered
    // just before it.
    const std::function<void()> drops[] = {
        [&] { m_facility.on_page_load(m_app, main); },
        [&] { m_facility.on_window_event(m_app, main, WindowEvent::Destroyed); },
    };
    for (const auto& drop : drops) {
        listen("actionPerformed", 31);
        drop();
        const std::string title = unique_title("Dropped");
        ASSERT_EQ(call("notify", {{"options", {{"title", title}, {"body", "b"}}}}), "null");
        const HWND window = shown(title);
        ASSERT_NE(window, nullptr);
        // With the listener dropped, the toast runs on the "toast" thread and its click reaches no
        // one.
        EXPECT_EQ(thread_name_of_window(window), std::wstring(L"toast"));
        click_balloon(window);
        EXPECT_TRUE(eventually([&] { return toast_window(title) == nullptr; }));
    }
    // Across both drops, no delivery may have reached the page.
    EXPECT_TRUE(deliveries().empty());
}

}  // namespace
}  // namespace brevix::shell::facilities
