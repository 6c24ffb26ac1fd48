#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "context/application_config.hpp"
#include "shell/app.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/room_link.hpp"

namespace brevix::shell {
namespace {

// The page shows a deeper path with credentials, a port, a query and a
// fragment of its own; none of the last three may survive.
constexpr std::string_view kShown = "https://user:pw@meet.brevix.example:8443/rooms/lobby?tab=chat#top";
constexpr std::string_view kRoot = "https://user:pw@meet.brevix.example:8443";

std::optional<std::string> target_of(std::string_view link_text, std::string_view shown = kShown) {
    const std::optional<base::Url> link = base::parse_url(link_text);
    const std::optional<base::Url> current = base::parse_url(shown);
    if (!link || !current) return std::string("(does not parse)");
    const std::optional<base::Url> target = room_link_target(*link, *current);
    if (!target) return std::nullopt;
    return target->href();
}

TEST(RoomLink, TargetIsTheRootWithTheRoomAloneAndTheLinksFragment) {
    struct Case {
        std::string_view link;
        std::string_view after_root;
    };
    const Case cases[] = {
        {"varizidavi://join?room=abc", "/?room=abc"},
        {"varizidavi://join", "/"},
        {"varizidavi://join?x=1", "/"},
        {"varizidavi://join?room=", "/?room="},
        {"varizidavi://join?room", "/?room="},
        {"varizidavi://join?room=a&room=b", "/?room=a"},
        {"varizidavi://join?x=1&&room=a&y=2", "/?room=a"},
        {"varizidavi://join?room=a+b%2Bc%20d", "/?room=a+b%2Bc+d"},
        {"varizidavi://join?room=%c3%a9", "/?room=%C3%A9"},
        {"varizidavi://join?room=a%26b", "/?room=a%26b"},
        {"varizidavi://join?room=a=b", "/?room=a%3Db"},
        {"varizidavi://join?room=%41b", "/?room=Ab"},
        {"varizidavi://join?room=100%", "/?room=100%25"},
        {"varizidavi://join?room=%FF", "/?room=%EF%BF%BD"},
        {"varizidavi://join?room=a~b", "/?room=a%7Eb"},
        {"varizidavi://join?room=*-._!'()", "/?room=*-._%21%27%28%29"},
        {"varizidavi://join?%72oom=a", "/?room=a"},
        {"varizidavi://join?Room=a", "/"},
        {"varizidavi://join?room=a#sec", "/?room=a#sec"},
        {"varizidavi://join?room=a#", "/?room=a#"},
        {"varizidavi://join#x?room=a", "/#x?room=a"},
        {"varizidavi://join?room=a#%20x y", "/?room=a#%20x%20y"},
        {"VARIZIDAVI://join?room=a", "/?room=a"},
        {"varizidavi://join:81/any/path?room=a", "/?room=a"},
        {"varizidavi://someone:secret@join/p?room=a", "/?room=a"},
        {"varizidavi://join?room=%E2%82%AC%F0%9F%98%80", "/?room=%E2%82%AC%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(target_of(c.link), std::string(kRoot) + std::string(c.after_root));
    }
}

TEST(RoomLink, OnlyTheSchemeAndTheHostJoinMakeARoomLink) {
    for (const std::string_view link : {
             "varizidavi://JOIN?room=a",    // an opaque host keeps its capitals
             "varizidavi:join?room=a",      // no host
             "varizidavi://?room=a",        // empty host
             "varizidavi://joins?room=a",   //
             "varizidavi://jo%69n?room=a",  // escapes in an opaque host stay escapes
             "https://join/?room=a",
             "varizidavii://join?room=a",
         }) {
        SCOPED_TRACE(link);
        EXPECT_EQ(target_of(link), std::nullopt);
    }
}

TEST(RoomLink, TheCurrentAddressGivesSchemeHostAndPortOnly) {
    struct Case {
        std::string_view shown;
        std::string_view target;
    };
    const Case cases[] = {
        {"https://meet.brevix.example/", "https://meet.brevix.example/?room=r#f"},
        {"http://localhost:3010/a/b/?q#h", "http://localhost:3010/?room=r#f"},
        {"file:///C:/pages/index.html?x", "file:///?room=r#f"},
        {"sc://host/deep/path?q", "sc://host/?room=r#f"},
        // A page with an opaque path keeps it: the path setter leaves it.
        {"about:blank", "about:blank?room=r#f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(target_of("varizidavi://join?room=r#f", c.shown), std::string(c.target));
    }
}

TEST(RoomLink, AppendRoomPairSeparatesFromAPairAlreadyThere) {
    std::string address = "https://x/?";
    const std::size_t query_start = address.size();
    append_room_pair(address, query_start, "");
    EXPECT_EQ(address, "https://x/?room=");
    append_room_pair(address, query_start, "a b&c=\xC3\xA9");
    EXPECT_EQ(address, "https://x/?room=&room=a+b%26c%3D%C3%A9");
}

TEST(RoomLink, PayloadIsAStrictArrayOfUrlsOrNothing) {
    struct Case {
        std::string_view payload;
        std::optional<std::vector<std::string>> links;
    };
    using Links = std::vector<std::string>;
    const Case cases[] = {
        {R"(["varizidavi://join?room=x"])", Links{"varizidavi://join?room=x"}},
        {R"([])", Links{}},
        {R"(["varizidavi://join?room=a","varizidavi://join?room=b"])",
         Links{"varizidavi://join?room=a", "varizidavi://join?room=b"}},
        {" \t\r\n[ \"https://x/\" \n]\t ", Links{"https://x/"}},
        {R"(["varizidavi:\/\/join?room=a"])", Links{"varizidavi://join?room=a"}},
        {R"(["VARIZIDAVI://join?room=a"])", Links{"varizidavi://join?room=a"}},
        {R"(["varizidavi://join?room=a",5])", std::nullopt},
        {R"(["varizidavi://join?room=a","x"])", std::nullopt},
        {R"(["varizidavi://join?room=a",])", std::nullopt},
        {R"(["varizidavi://join?room=a"] x)", std::nullopt},
        {R"(["varizidavi://join?room=a"]])", std::nullopt},
        {R"(["a:b"] /* c */)", std::nullopt},
        {"\f[\"a:b\"]", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"({"url":"varizidavi://join?room=a"})", std::nullopt},
        {R"("[\"varizidavi://join?room=a\"]")", std::nullopt},
        {R"([["varizidavi://join?room=a"]])", std::nullopt},
        {R"(["\ud800"])", std::nullopt},
        {"[\"a:\xFF\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::optional<std::vector<base::Url>> links = links_of_payload(c.payload);
        ASSERT_EQ(links.has_value(), c.links.has_value());
        if (!links) continue;
        std::vector<std::string> texts;
        for (const base::Url& link : *links)
            texts.push_back(link.href());
        EXPECT_EQ(texts, *c.links);
    }
}

// --- through the shell: a window whose web view only remembers addresses ---

class AddressOnlyWebView final : public webview::WebView {
public:
    explicit AddressOnlyWebView(std::vector<std::string>& journal) : m_journal(journal) {}
    void navigate(const std::string& url) override {
        m_journal.push_back("navigate " + url);
        current = url;
    }
    std::string current_url() const override { return current; }
    void eval(const std::string&) override {}
    void set_bounds(int, int, int, int) override {}
    void close() override {}
    std::string current;

private:
    std::vector<std::string>& m_journal;
};

class JournalWindow final : public Window {
public:
    JournalWindow(std::string label, WindowCallbacks callbacks, std::vector<std::string>& journal,
                  bool web_view)
        : m_label(std::move(label)),
          m_callbacks(std::move(callbacks)),
          m_journal(journal),
          m_view(journal),
          m_has_view(web_view) {}
    const std::string& label() const override { return m_label; }
    Result<void> unminimize() override {
        m_journal.push_back("unminimize");
        return {};
    }
    Result<void> set_focus() override {
        m_journal.push_back("focus");
        return Error{"refused"};
    }
    void show() override {}
    void close() override {
        if (std::exchange(m_closed, true)) return;
        m_callbacks.on_event(WindowEvent::Destroyed);
    }
    webview::WebView* web_view() override { return m_has_view ? &m_view : nullptr; }
    void* native_handle() const override { return nullptr; }
    AddressOnlyWebView& view() { return m_view; }

private:
    std::string m_label;
    WindowCallbacks m_callbacks;
    std::vector<std::string>& m_journal;
    AddressOnlyWebView m_view;
    bool m_has_view;
    bool m_closed = false;
};

class RoomLinkAppTest : public ::testing::Test {
protected:
    // Builds an application whose window `main` shows `shown` (or has no web
    // view, or is not made at all), runs `body` on the main thread once the
    // window exists, and returns what happened to the window.
    std::vector<std::string> run(const std::function<void(const AppHandle&)>& body,
                                 std::vector<std::string> start_arguments = {"brevix.exe"},
                                 std::string_view label = "main", bool web_view = true) {
        AppBuilder builder{std::string("0123456789abcdefghij")};
        Platform platform;
        platform.make_window = [&](const WindowSpec&,
                                   WindowCallbacks callbacks) -> Result<std::shared_ptr<Window>> {
            auto window = std::make_shared<JournalWindow>(std::string(label), std::move(callbacks), m_journal,
                                                          web_view);
            window->view().current = m_shown;
            return std::shared_ptr<Window>(window);
        };
        builder.platform(std::move(platform));
        builder.facility(std::make_unique<facilities::DeepLinkFacility>(std::move(start_arguments)));
        builder.setup([&](const AppHandle& app) -> Result<void> {
            body(app);
            app.exit(0);
            return {};
        });
        context::ApplicationContext context;
        context.configuration.identifier = "example.brevix.test";
        context.configuration.build.front_end_location = *base::parse_url("https://meet.brevix.example/");
        context.configuration.application.window_definitions = {context::main_window_definition()};
        context.configuration.facilities = context::build_facility_settings();
        Result<std::unique_ptr<App>> built = std::move(builder).build(std::move(context));
        if (!built) {
            ADD_FAILURE() << built.error();
            return {};
        }
        (void)built.value()->run();
        return std::exchange(m_journal, {});
    }

    std::string m_shown = std::string(kShown);
    std::vector<std::string> m_journal;
};

void open(const AppHandle& app, std::string_view link) {
    open_room_link(app, *base::parse_url(link));
}

TEST_F(RoomLinkAppTest, ARoomLinkNavigatesThenBringsTheWindowForward) {
    EXPECT_EQ(
        run([](const AppHandle& app) { open(app, "varizidavi://join?room=abc#x"); }),
        (std::vector<std::string>{"navigate " + std::string(kRoot) + "/?room=abc#x", "unminimize", "focus"}));
}

TEST_F(RoomLinkAppTest, EachLinkStartsFromTheAddressShownAtThatMoment) {
    EXPECT_EQ(
        run([](const AppHandle& app) {
            open(app, "varizidavi://join?room=a#one");
            open(app, "varizidavi://join");
        }),
        (std::vector<std::string>{"navigate " + std::string(kRoot) + "/?room=a#one", "unminimize", "focus",
                                  "navigate " + std::string(kRoot) + "/", "unminimize", "focus"}));
}

TEST_F(RoomLinkAppTest, WhatIsNotARoomLinkLeavesTheWindowAlone) {
    EXPECT_TRUE(run([](const AppHandle& app) {
                    open(app, "varizidavi://JOIN?room=a");
                    open(app, "https://join/?room=a");
                }).empty());
}

TEST_F(RoomLinkAppTest, WithoutAWindowMainOrItsAddressNothingHappens) {
    const auto body = [](const AppHandle& app) { open(app, "varizidavi://join?room=a"); };
    EXPECT_TRUE(run(body, {"brevix.exe"}, "other").empty());
    EXPECT_TRUE(run(body, {"brevix.exe"}, "main", /*web_view=*/false).empty());
    m_shown = "not an address";
    EXPECT_TRUE(run(body).empty());
}

TEST_F(RoomLinkAppTest, TheEventListenerOpensEveryLinkOfAnAcceptedPayload) {
    const auto raise = [](std::string payload) {
        return [payload](const AppHandle& app) {
            (void)app.listen(std::string(facilities::kDeepLinkEventName),
                             [app](const Event& event) { deep_link_listener(app, event); });
            (void)app.emit(facilities::kDeepLinkEventName, nlohmann::json::parse(payload));
        };
    };
    EXPECT_EQ(
        run(raise(R"(["varizidavi://join?room=a","varizidavi://join?room=b"])")),
        (std::vector<std::string>{"navigate " + std::string(kRoot) + "/?room=a", "unminimize", "focus",
                                  "navigate " + std::string(kRoot) + "/?room=b", "unminimize", "focus"}));
    EXPECT_TRUE(run(raise(R"(["varizidavi://join?room=a",5])")).empty());
}

// --- the URL-scheme facility ---

TEST(DeepLinkArguments, OnlyThePathAndOneLinkOfTheSchemeCount) {
    const std::vector<std::string> schemes{"varizidavi"};
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"C:\\Apps\\brevix.exe", "varizidavi://join?room=abc"}, "varizidavi://join?room=abc"},
        {{"C:\\Apps\\brevix.exe", "VARIZIDAVI://join?room=abc"}, "varizidavi://join?room=abc"},
        {{"C:\\Apps\\brevix.exe", "varizidavi:join?room=abc"}, "varizidavi:join?room=abc"},
        {{"C:\\Apps\\brevix.exe", "varizidavi://elsewhere/x"}, "varizidavi://elsewhere/x"},
        {{"C:\\Apps\\brevix.exe"}, std::nullopt},
        {{}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", "varizidavi://join?room=abc", "x"}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", "x", "varizidavi://join?room=abc"}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", "join?room=abc"}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", "https://join/?room=abc"}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", ""}, std::nullopt},
        {{"C:\\Apps\\brevix.exe", "varizidavi"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const std::optional<base::Url> link = facilities::link_in_arguments(c.arguments, schemes);
        EXPECT_EQ(link ? std::optional(link->href()) : std::nullopt, c.link);
    }
    EXPECT_FALSE(facilities::link_in_arguments({"brevix.exe", "varizidavi://join?room=abc"}, {}));
}

TEST_F(RoomLinkAppTest, TheStartLinkIsKeptAndItsRaiseReachesNoOne) {
    std::optional<std::vector<base::Url>> kept;
    const auto journal = run(
        [&](const AppHandle& app) {
            const facilities::DeepLinkState* deep_link = facilities::deep_link_state_lookup(app);
            ASSERT_NE(deep_link, nullptr);
            kept = facilities::deep_link_start_urls(*deep_link);
        },
        {"C:\\Apps\\brevix.exe", "VARIZIDAVI://join?room=abc"});
    EXPECT_TRUE(journal.empty());
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().href(), "varizidavi://join?room=abc");
}

TEST_F(RoomLinkAppTest, ALaterStartsLinkReplacesTheCurrentOneAndIsAnnounced) {
    std::vector<std::string> payloads;
    std::optional<std::vector<base::Url>> kept;
    (void)run(
        [&](const AppHandle& app) {
            facilities::DeepLinkState* deep_link = facilities::deep_link_state_lookup(app);
            ASSERT_NE(deep_link, nullptr);
            EXPECT_FALSE(facilities::deep_link_start_urls(*deep_link).has_value());
            (void)app.listen(std::string(facilities::kDeepLinkEventName),
                             [&](const Event& event) { payloads.push_back(event.payload); });
            for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                     {"brevix.exe", "varizidavi://join?room=a"},
                     {"brevix.exe"},
                     {"brevix.exe", "varizidavi://join?room=a", "b"},
                     {"brevix.exe", "https://join/?room=c"},
                     {"brevix.exe", "varizidavi://join?room=b#x"},
                 })
                facilities::forward_args_to_deep_link(app, *deep_link, arguments);
            kept = facilities::deep_link_start_urls(*deep_link);
        },
        {"brevix.exe", "no link"});
    EXPECT_EQ(payloads, (std::vector<std::string>{R"(["varizidavi://join?room=a"])",
                                                  R"(["varizidavi://join?room=b#x"])"}));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().href(), "varizidavi://join?room=b#x");
}

TEST(DeepLinkFacility, SettingsItCannotReadStopItsSetUp) {
    const nlohmann::json bad = {{"desktop", 5}};
    const context::ReadResult<context::DeepLinkSettings> read = context::read_deep_link_settings(bad);
    ASSERT_FALSE(read.ok());

    AppBuilder builder{std::string("0123456789abcdefghij")};
    builder.facility(std::make_unique<facilities::DeepLinkFacility>(std::vector<std::string>{"brevix.exe"}));
    context::ApplicationContext context;
    context.configuration.identifier = "example.brevix.test";
    context.configuration.facilities["deep-link"] = bad;
    Result<std::unique_ptr<App>> built = std::move(builder).build(std::move(context));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "the facility \"deep-link\" failed to set up: " +
                                 context::facility_settings_error("deep-link", read.error()));
}

}  // namespace
}  // namespace brevix::shell
