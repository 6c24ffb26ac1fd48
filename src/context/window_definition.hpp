// The window record from which the shell creates a window, and the reader of
// window definitions written as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.hpp"
#include "context/read_result.hpp"

namespace brevix::context {

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct OverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};

// Either a plain switch or a margin to keep from the monitor's edges.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// An address inside the application, resolved against the front-end
// location when the window is created.
struct AppPath {
    std::string path;
    friend bool operator==(const AppPath&, const AppPath&) = default;
};

// A window's address: an application path or an external URL.
using WindowAddress = std::variant<AppPath, base::Url>;

// The title a definition without "title" gets.
inline constexpr std::string_view kDefaultWindowTitle = "Brevix Shell";

// Every member starts at the reader's default, so `WindowDefinition{}` is
// what reading "{}" gives.
struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    WindowAddress url = AppPath{"index.html"};
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = std::string(kDefaultWindowTitle);
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    bool no_redirection_bitmap = false;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<base::Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Color> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    bool limit_navigations_to_app_bound_domains = false;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;

    friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// Reads one window definition from JSON text. Keys are camelCase, and
// kebab-case for keys of two or more words (not "windowClassname"); unknown
// keys are ignored and absent keys take the defaults above. A key given twice,
// in either spelling, fails with "duplicate field `<key>`" naming the
// camelCase key.
[[nodiscard]] ReadResult<WindowDefinition> read_window_definition(std::string_view json_text);

// "dark" in any letter case is dark; any other text is light.
[[nodiscard]] Theme theme_from_text(std::string_view text);
// "transparent" and "overlay"; any other text is the visible style.
[[nodiscard]] TitleBarStyle title_bar_style_from_text(std::string_view text);

// The URL the window first loads. The application path "index.html" is the
// front-end location itself; other paths resolve against it.
[[nodiscard]] std::optional<base::Url> resolve_window_address(const WindowAddress& address,
                                                              const base::Url& front_end_location);

}  // namespace brevix::context
