#include "context/window_definition.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "context/application_config.hpp"

namespace brevix::context {
namespace {

std::string show(bool value) {
    return value ? "true" : "false";
}
std::string show(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}
std::string show(const std::string& value) {
    return "\"" + value + "\"";
}
std::string show(const base::Url& url) {
    return "<" + url.href() + ">";
}
std::string show(Theme theme) {
    return theme == Theme::Dark ? "dark" : "light";
}
std::string show(TitleBarStyle style) {
    switch (style) {
        case TitleBarStyle::Visible:
            return "visible";
        case TitleBarStyle::Transparent:
            return "transparent";
        case TitleBarStyle::Overlay:
            return "overlay";
    }
    return "?";
}
std::string show(BackgroundThrottling throttling) {
    switch (throttling) {
        case BackgroundThrottling::Disabled:
            return "disabled";
        case BackgroundThrottling::Suspend:
            return "suspend";
        case BackgroundThrottling::Throttle:
            return "throttle";
    }
    return "?";
}
std::string show(ScrollBarStyle style) {
    return style == ScrollBarStyle::Default ? "default" : "fluentOverlay";
}
std::string show(const LogicalPosition& p) {
    return "(" + show(p.x) + ", " + show(p.y) + ")";
}
std::string show(const PreventOverflow& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return show(*flag);
    const auto& margin = std::get<OverflowMargin>(value);
    return "margin " + std::to_string(margin.width) + "x" + std::to_string(margin.height);
}
std::string show(const Color& c) {
    return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) +
           "," + std::to_string(c.alpha) + ")";
}
template <typename T>
std::string show(const std::optional<T>& value);
std::string show(const WindowEffects& e) {
    std::string out = "effects[";
    for (const auto& effect : e.effects)
        out += effect + ";";
    return out + "] state " + show(e.state) + " radius " + show(e.radius) + " color " + show(e.color);
}
std::string show(const WindowAddress& address) {
    if (const auto* path = std::get_if<AppPath>(&address)) return "app " + show(path->path);
    return "external " + show(std::get<base::Url>(address));
}
std::string show(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    for (auto byte : bytes)
        out += std::to_string(byte) + ".";
    return out;
}
template <typename T>
std::string show(const std::optional<T>& value) {
    return value ? show(*value) : "unset";
}

using Getter = std::function<std::string(const WindowDefinition&)>;

#define GET(member) [](const WindowDefinition& w) { return show(w.member); }

struct Row {
    std::string_view key;
    Getter get;
    std::string main;  // the window `main`
    std::string reader_default;
    std::string sample_json;  // a valid value to read
    std::string sample;       // what it reads as
    std::string wrong_json;   // a value of the wrong type
    std::string wrong_message;
};

std::string type_error(std::string_view key, std::string_view expected, std::string_view found) {
    return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected) +
           ", found " + std::string(found);
}

const std::string kArgs =
    "\"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required\"";

// Every field of the record in its order: the value of `main`, the reader's
// default, and one read of each kind. Bold fields of the design are the rows
// whose first two values differ.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"label", GET(label), "\"main\"", "\"main\"", R"("side")", "\"side\"", "1",
         type_error("label", "a string", "number")},
        {"create", GET(create), "true", "true", "false", "false", R"("no")",
         type_error("create", "a boolean", "string")},
        {"url", GET(url), "app \"index.html\"", "app \"index.html\"", R"("https://example.org/a")",
         "external <https://example.org/a>", "[]",
         type_error("url", "a URL or an application path", "array")},
        {"userAgent", GET(user_agent), "unset", "unset", R"("Agent/1")", "\"Agent/1\"", "false",
         type_error("userAgent", "a string", "boolean")},
        {"dragDropEnabled", GET(drag_drop_enabled), "true", "true", "false", "false", "0",
         type_error("dragDropEnabled", "a boolean", "number")},
        {"center", GET(center), "true", "false", "true", "true", "null",
         type_error("center", "a boolean", "null")},
        {"x", GET(x), "unset", "unset", "10.5", "10.5", R"("1")", type_error("x", "a number", "string")},
        {"y", GET(y), "unset", "unset", "-20", "-20", "true", type_error("y", "a number", "boolean")},
        {"width", GET(width), "1280", "800", "1024", "1024", R"("wide")",
         type_error("width", "a number", "string")},
        {"height", GET(height), "800", "600", "768", "768", "{}", type_error("height", "a number", "object")},
        {"minWidth", GET(min_width), "800", "unset", "640", "640", "[]",
         type_error("minWidth", "a number", "array")},
        {"minHeight", GET(min_height), "500", "unset", "480", "480", "false",
         type_error("minHeight", "a number", "boolean")},
        {"maxWidth", GET(max_width), "unset", "unset", "1920", "1920", R"("x")",
         type_error("maxWidth", "a number", "string")},
        {"maxHeight", GET(max_height), "unset", "unset", "1080", "1080", R"("x")",
         type_error("maxHeight", "a number", "string")},
        {"preventOverflow", GET(prevent_overflow), "unset", "unset", R"({"width": 4, "height": 6})",
         "margin 4x6", "7", type_error("preventOverflow", "a boolean or a margin object", "number")},
        {"resizable", GET(resizable), "true", "true", "false", "false", "1",
         type_error("resizable", "a boolean", "number")},
        {"maximizable", GET(maximizable), "true", "true", "false", "false", "1",
         type_error("maximizable", "a boolean", "number")},
        {"minimizable", GET(minimizable), "true", "true", "false", "false", "1",
         type_error("minimizable", "a boolean", "number")},
        {"closable", GET(closable), "true", "true", "false", "false", "1",
         type_error("closable", "a boolean", "number")},
        {"title", GET(title), "\"Brevix\"", "\"Brevix Shell\"", R"("Other")", "\"Other\"", "[]",
         type_error("title", "a string", "array")},
        {"fullscreen", GET(fullscreen), "false", "false", "true", "true", "1",
         type_error("fullscreen", "a boolean", "number")},
        {"focus", GET(focus), "true", "true", "false", "false", "1",
         type_error("focus", "a boolean", "number")},
        {"focusable", GET(focusable), "true", "true", "false", "false", "1",
         type_error("focusable", "a boolean", "number")},
        {"transparent", GET(transparent), "false", "false", "true", "true", "1",
         type_error("transparent", "a boolean", "number")},
        {"maximized", GET(maximized), "false", "false", "true", "true", "1",
         type_error("maximized", "a boolean", "number")},
        {"visible", GET(visible), "true", "true", "false", "false", "1",
         type_error("visible", "a boolean", "number")},
        {"decorations", GET(decorations), "true", "true", "false", "false", "1",
         type_error("decorations", "a boolean", "number")},
        {"alwaysOnBottom", GET(always_on_bottom), "false", "false", "true", "true", "1",
         type_error("alwaysOnBottom", "a boolean", "number")},
        {"alwaysOnTop", GET(always_on_top), "false", "false", "true", "true", "1",
         type_error("alwaysOnTop", "a boolean", "number")},
        {"visibleOnAllWorkspaces", GET(visible_on_all_workspaces), "false", "false", "true", "true", "1",
         type_error("visibleOnAllWorkspaces", "a boolean", "number")},
        {"contentProtected", GET(content_protected), "false", "false", "true", "true", "1",
         type_error("contentProtected", "a boolean", "number")},
        {"skipTaskbar", GET(skip_taskbar), "false", "false", "true", "true", "1",
         type_error("skipTaskbar", "a boolean", "number")},
        {"windowClassname", GET(window_classname), "unset", "unset", R"("BrevixWindow")", "\"BrevixWindow\"",
         "1", type_error("windowClassname", "a string", "number")},
        {"noRedirectionBitmap", GET(no_redirection_bitmap), "false", "false", "true", "true", "1",
         type_error("noRedirectionBitmap", "a boolean", "number")},
        {"theme", GET(theme), "dark", "unset", R"("DaRk")", "dark", "true",
         type_error("theme", "a string", "boolean")},
        {"titleBarStyle", GET(title_bar_style), "visible", "visible", R"("overlay")", "overlay", "2",
         type_error("titleBarStyle", "a string", "number")},
        {"trafficLightPosition", GET(traffic_light_position), "unset", "unset", R"({"x": 1, "y": 2})",
         "(1, 2)", "[1, 2]", type_error("trafficLightPosition", "a position object", "array")},
        {"hiddenTitle", GET(hidden_title), "false", "false", "true", "true", "1",
         type_error("hiddenTitle", "a boolean", "number")},
        {"acceptFirstMouse", GET(accept_first_mouse), "false", "false", "true", "true", "1",
         type_error("acceptFirstMouse", "a boolean", "number")},
        {"tabbingIdentifier", GET(tabbing_identifier), "unset", "unset", R"("tabs")", "\"tabs\"", "1",
         type_error("tabbingIdentifier", "a string", "number")},
        {"additionalBrowserArgs", GET(additional_browser_args), kArgs, "unset", R"("--x")", "\"--x\"", "1",
         type_error("additionalBrowserArgs", "a string", "number")},
        {"shadow", GET(shadow), "true", "true", "false", "false", "1",
         type_error("shadow", "a boolean", "number")},
        {"windowEffects", GET(window_effects), "unset", "unset",
         R"({"effects": ["mica"], "radius": 4, "color": "#102030"})",
         "effects[mica;] state unset radius 4 color rgba(16,32,48,255)", R"("mica")",
         type_error("windowEffects", "an effects object", "string")},
        {"incognito", GET(incognito), "false", "false", "true", "true", "1",
         type_error("incognito", "a boolean", "number")},
        {"parent", GET(parent), "unset", "unset", R"("main")", "\"main\"", "1",
         type_error("parent", "a string", "number")},
        {"proxyUrl", GET(proxy_url), "unset", "unset", R"("http://127.0.0.1:8080")",
         "<http://127.0.0.1:8080/>", "1", type_error("proxyUrl", "a URL", "number")},
        {"zoomHotkeysEnabled", GET(zoom_hotkeys_enabled), "false", "false", "true", "true", "1",
         type_error("zoomHotkeysEnabled", "a boolean", "number")},
        {"browserExtensionsEnabled", GET(browser_extensions_enabled), "false", "false", "true", "true", "1",
         type_error("browserExtensionsEnabled", "a boolean", "number")},
        {"useHttpsScheme", GET(use_https_scheme), "false", "false", "true", "true", "1",
         type_error("useHttpsScheme", "a boolean", "number")},
        {"devtools", GET(devtools), "unset", "unset", "true", "true", R"("yes")",
         type_error("devtools", "a boolean", "string")},
        {"backgroundColor", GET(background_color), "unset", "unset", "[1, 2, 3, 4]", "rgba(1,2,3,4)", "true",
         type_error("backgroundColor", "a colour (\"#rrggbb\", \"#rrggbbaa\", [r, g, b, a?] or an object)",
                    "boolean")},
        {"backgroundThrottling", GET(background_throttling), "unset", "unset", R"("suspend")", "suspend", "1",
         type_error("backgroundThrottling", "one of \"disabled\", \"suspend\", \"throttle\"", "number")},
        {"javascriptDisabled", GET(javascript_disabled), "false", "false", "true", "true", "1",
         type_error("javascriptDisabled", "a boolean", "number")},
        {"allowLinkPreview", GET(allow_link_preview), "true", "true", "false", "false", "1",
         type_error("allowLinkPreview", "a boolean", "number")},
        {"disableInputAccessoryView", GET(disable_input_accessory_view), "false", "false", "true", "true",
         "1", type_error("disableInputAccessoryView", "a boolean", "number")},
        {"dataDirectory", GET(data_directory), "unset", "unset", R"("profile")", "\"profile\"", "1",
         type_error("dataDirectory", "a string", "number")},
        {"dataStoreIdentifier", GET(data_store_identifier), "unset", "unset",
         "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]", "0.1.2.3.4.5.6.7.8.9.10.11.12.13.14.255.", R"("id")",
         type_error("dataStoreIdentifier", "a list of 16 bytes", "string")},
        {"scrollBarStyle", GET(scroll_bar_style), "default", "default", R"("fluentOverlay")", "fluentOverlay",
         "0", type_error("scrollBarStyle", "one of \"default\", \"fluentOverlay\"", "number")},
        {"limitNavigationsToAppBoundDomains", GET(limit_navigations_to_app_bound_domains), "false", "false",
         "true", "true", "1", type_error("limitNavigationsToAppBoundDomains", "a boolean", "number")},
        {"activityName", GET(activity_name), "unset", "unset", R"("a")", "\"a\"", "1",
         type_error("activityName", "a string", "number")},
        {"createdByActivityName", GET(created_by_activity_name), "unset", "unset", R"("b")", "\"b\"", "1",
         type_error("createdByActivityName", "a string", "number")},
        {"requestedBySceneIdentifier", GET(requested_by_scene_identifier), "unset", "unset", R"("c")",
         "\"c\"", "1", type_error("requestedBySceneIdentifier", "a string", "number")},
        {"generalAutofillEnabled", GET(general_autofill_enabled), "true", "true", "false", "false", "1",
         type_error("generalAutofillEnabled", "a boolean", "number")},
    };
    return table;
}

std::string kebab(std::string_view camel) {
    std::string out;
    for (char ch : camel) {
        if (ch >= 'A' && ch <= 'Z') {
            out += '-';
            out += static_cast<char>(ch - 'A' + 'a');
        } else {
            out += ch;
        }
    }
    return out;
}

// Every spelling the reader takes for a key.
std::vector<std::string> spellings(std::string_view key) {
    std::vector<std::string> out = {std::string(key)};
    if (key != "windowClassname" && kebab(key) != key) out.push_back(kebab(key));
    if (key == "disableInputAccessoryView") out.push_back("disable_input_accessory_view");
    return out;
}

WindowDefinition read_ok(const std::string& json) {
    auto result = read_window_definition(json);
    EXPECT_TRUE(result.ok()) << json << " -> " << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : WindowDefinition{};
}

TEST(WindowDefinitionTable, MainAndTheReaderDefaultsHoldEveryValue) {
    ASSERT_EQ(rows().size(), 63u);
    const WindowDefinition main = main_window_definition();
    const WindowDefinition constructed;
    const WindowDefinition read_empty = read_ok("{}");
    int differing = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.get(main), row.main);
        EXPECT_EQ(row.get(constructed), row.reader_default);
        EXPECT_EQ(row.get(read_empty), row.reader_default);
        if (row.main != row.reader_default) ++differing;
    }
    // title, width, height, minWidth, minHeight, center, theme and the
    // browser arguments, and nothing else.
    EXPECT_EQ(differing, 8);
    EXPECT_EQ(kMainWindowBrowserArgs.size(), 105u);
    EXPECT_EQ(kWebviewDefaultBrowserArgs.size(), 62u);
    EXPECT_TRUE(kMainWindowBrowserArgs.starts_with(kWebviewDefaultBrowserArgs));
}

TEST(WindowDefinitionTable, EverySpellingReadsItsFieldAndNoOther) {
    for (const Row& row : rows()) {
        for (const std::string& spelling : spellings(row.key)) {
            SCOPED_TRACE(spelling);
            const WindowDefinition read = read_ok("{\"" + spelling + "\": " + row.sample_json + "}");
            for (const Row& other : rows()) {
                SCOPED_TRACE(other.key);
                EXPECT_EQ(other.get(read), &other == &row ? other.sample : other.reader_default);
            }
        }
    }
}

TEST(WindowDefinitionTable, AKeyTwiceInAnySpellingIsADuplicate) {
    for (const Row& row : rows()) {
        const std::string expected = "duplicate field `" + std::string(row.key) + "`";
        const auto names = spellings(row.key);
        for (const std::string& first : names) {
            for (const std::string& second : names) {
                SCOPED_TRACE(first + " then " + second);
                const auto result =
                    read_window_definition("{\"" + first + "\": " + row.sample_json + ", \"ignored\": 0, \"" +
                                           second + "\": " + row.sample_json + "}");
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), expected);
            }
        }
    }
}

TEST(WindowDefinitionTable, AValueOfTheWrongTypeNamesTheField) {
    for (const Row& row : rows()) {
        for (const std::string& spelling : spellings(row.key)) {
            SCOPED_TRACE(spelling);
            const auto result = read_window_definition("{\"" + spelling + "\": " + row.wrong_json + "}");
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), row.wrong_message);
        }
    }
}

TEST(WindowDefinitionReader, IgnoresUnknownKeysAndSpellingsItDoesNotTake) {
    const WindowDefinition read = read_ok(R"({
        "window-classname": "not taken",
        "WIDTH": 1,
        "unknown": {"a": 1, "a": 2},
        "min_width": 3,
        "height": 700
    })");
    WindowDefinition expected;
    expected.height = 700;
    EXPECT_EQ(read, expected);
}

TEST(WindowDefinitionReader, NullUnsetsOptionalFields) {
    const WindowDefinition read = read_ok(R"({"theme": null, "minWidth": null, "proxyUrl": null})");
    EXPECT_EQ(read, WindowDefinition{});
}

TEST(WindowDefinitionReader, ChecksValuesInsideFields) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"trafficLightPosition": {"x": 1, "x": 2, "y": 3}})", "duplicate field `x`"},
        {R"({"trafficLightPosition": {"x": 1}})", "missing field `y` in field `trafficLightPosition`"},
        {R"({"preventOverflow": {"width": -1, "height": 2}})",
         "invalid value for field `preventOverflow`: expected an unsigned 32-bit integer, found -1"},
        {R"({"preventOverflow": {"width": 4294967296, "height": 2}})",
         "invalid value for field `preventOverflow`: expected an unsigned 32-bit integer, found 4294967296"},
        {R"({"backgroundThrottling": "fast"})",
         "invalid value for field `backgroundThrottling`: expected one of \"disabled\", \"suspend\", "
         "\"throttle\", "
         "found \"fast\""},
        {R"({"scrollBarStyle": "fluent"})",
         "invalid value for field `scrollBarStyle`: expected one of \"default\", \"fluentOverlay\", found "
         "\"fluent\""},
        {R"({"backgroundColor": "#12345"})",
         "invalid value for field `backgroundColor`: expected a colour (\"#rrggbb\", \"#rrggbbaa\", [r, g, "
         "b, a?] "
         "or an object), found \"#12345\""},
        {R"({"backgroundColor": [1, 2, 256]})",
         "invalid value for field `backgroundColor`: expected an integer from 0 to 255, found 256"},
        {R"({"dataStoreIdentifier": [1, 2]})",
         "invalid value for field `dataStoreIdentifier`: expected a list of 16 bytes, found [1,2]"},
        {R"({"proxyUrl": "not a url"})",
         "invalid value for field `proxyUrl`: expected a URL, found \"not a url\""},
        {R"({"windowEffects": {"radius": 2}})", "missing field `effects` in field `windowEffects`"},
        {R"([1])", "invalid type: expected a window definition object, found array"},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        const auto result = read_window_definition(json);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
    }
    const auto broken = read_window_definition(R"({"width": })");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().starts_with("parse error at line 1, column 11")) << broken.error();
    // A number beyond a double's range is refused by the JSON reader itself.
    const auto overflow = read_window_definition(R"({"width": 2e308})");
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error(), "number overflow parsing '2e308'");
}

TEST(WindowDefinitionReader, ReadsTheOtherFormsOfValues) {
    const WindowDefinition read = read_ok(R"({
        "preventOverflow": true,
        "backgroundColor": {"red": 1, "green": 2, "blue": 3},
        "url": "room/42",
        "theme": "light"
    })");
    EXPECT_EQ(read.prevent_overflow, PreventOverflow(true));
    EXPECT_EQ(read.background_color, (Color{1, 2, 3, 255}));
    EXPECT_EQ(read.url, WindowAddress(AppPath{"room/42"}));
    EXPECT_EQ(read.theme, Theme::Light);
    EXPECT_EQ(read_ok(R"({"backgroundColor": "#0A0b0C80"})").background_color, (Color{10, 11, 12, 128}));
}

TEST(WindowTexts, ThemeAndTitleBarStyle) {
    const std::pair<std::string_view, Theme> themes[] = {
        {"dark", Theme::Dark},   {"DARK", Theme::Dark},    {"dArK", Theme::Dark},
        {"light", Theme::Light}, {"darker", Theme::Light}, {"", Theme::Light},
    };
    for (const auto& [text, theme] : themes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(theme_from_text(text), theme);
    }
    const std::pair<std::string_view, TitleBarStyle> styles[] = {
        {"transparent", TitleBarStyle::Transparent},
        {"overlay", TitleBarStyle::Overlay},
        {"visible", TitleBarStyle::Visible},
        {"Overlay", TitleBarStyle::Visible},
        {"", TitleBarStyle::Visible},
    };
    for (const auto& [text, style] : styles) {
        SCOPED_TRACE(text);
        EXPECT_EQ(title_bar_style_from_text(text), style);
    }
}

TEST(WindowAddressResolution, IndexHtmlIsTheFrontEndRootItself) {
    const auto front_end = base::parse_url(k_front_end_location);
    ASSERT_TRUE(front_end);
    const struct {
        WindowAddress address;
        std::string_view href;
    } cases[] = {
        {AppPath{"index.html"}, "https://meet.brevix.example/"},
        {main_window_definition().url, "https://meet.brevix.example/"},
        {AppPath{"room/index.html"}, "https://meet.brevix.example/room/index.html"},
        {AppPath{"/other?x=1"}, "https://meet.brevix.example/other?x=1"},
        {*base::parse_url("https://elsewhere.example/a"), "https://elsewhere.example/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        const auto resolved = resolve_window_address(c.address, *front_end);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->href(), c.href);
    }
}

}  // namespace
}  // namespace brevix::context
