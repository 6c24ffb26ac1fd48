// The allowed-command table: the facility commands a page may call, each open
// to the window `main` for the application's own pages, the front-end site and
// the development server. The table stands on its own; it is not derived from
// the manifests at run time. A facility open in full names the same command
// list as its manifest (facility_commands.hpp).

#include <span>
#include <string>
#include <string_view>

#include "base/fatal.hpp"
#include "context/access_control.hpp"
#include "context/facility_commands.hpp"
#include "context/locations.hpp"

namespace brevix::context::detail {
namespace {

struct FacilityCommands {
    std::string_view facility;
    std::span<const std::string_view> commands;  // byte order
};

constexpr std::string_view k_app[] = {
    "bundle_type",
    "identifier",
    "name",
    "register_listener",
    "remove_listener",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
constexpr std::string_view k_opener[] = {"open_url"};
constexpr std::string_view k_process[] = {"restart"};
constexpr std::string_view k_webview[] = {
    "get_all_webviews",
    "internal_toggle_devtools",
    "webview_position",
    "webview_size",
};
constexpr std::string_view k_window[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title",
};

// In key order.
constexpr FacilityCommands k_allowed[] = {
    {"app", k_app},
    {"event", k_event_commands},
    {"image", k_image_commands},
    {"menu", k_menu_commands},
    {"notification", k_notification_commands},
    {"opener", k_opener},
    {"path", k_path_commands},
    {"process", k_process},
    {"resources", k_resources_commands},
    {"tray", k_tray_commands},
    {"updater", k_updater_commands},
    {"webview", k_webview},
    {"window", k_window},
};

// The only command with a scope.
constexpr std::string_view k_scoped_command = "plugin:opener|open_url";

constexpr std::string_view k_window_label_pattern = "main";

AllowedCommand make_entry(OriginContext origin, std::optional<std::uint64_t> scope_id) {
    AllowedCommand entry{
        .scope_id = scope_id, .window_patterns = {}, .webview_patterns = {}, .origin = std::move(origin)};
    entry.window_patterns.push_back(compile_window_pattern(k_window_label_pattern));
    return entry;
}

}  // namespace

// Every guarded step of the context's construction reports the place where
// the start-up routine has the context generated.
constexpr base::SourceLocation k_guarded_step_location{"src\\lib", 71, 14};

GlobPattern compile_window_pattern(std::string_view text) {
    std::optional<base::Glob> glob = base::Glob::compile(text);
    if (!glob)
        base::failed_step_stop("invalid window pattern `" + std::string{text} + "`", k_guarded_step_location);
    return GlobPattern{std::string{text}, std::move(*glob)};
}

OriginPattern compile_origin_pattern(std::string_view text) {
    // A bare origin covers every page of that origin: path, query and
    // fragment are wildcards. A host without a port still fixes the port to
    // none, so the scheme's default port only.
    std::optional<base::UrlPattern> pattern =
        base::UrlPattern::parse(text, {.ignore_case = false, .wildcard_empty_path_search_hash = true});
    if (!pattern) {
        base::failed_step_stop("invalid URL pattern `" + std::string{text} + "`", k_guarded_step_location);
    }
    return OriginPattern{std::string{text}, std::make_shared<const base::UrlPattern>(std::move(*pattern))};
}

CommandTable build_allowed_table() {
    CommandTable table;
    for (const FacilityCommands& facility : k_allowed) {
        for (const std::string_view command : facility.commands) {
            std::string key = "plugin:" + std::string{facility.facility} + "|" + std::string{command};
            const std::optional<std::uint64_t> scope_id =
                key == k_scoped_command ? std::optional{k_open_url_scope_id} : std::nullopt;
            std::vector<AllowedCommand> entries;
            entries.reserve(3);
            entries.push_back(make_entry(LocalOrigin{}, scope_id));
            entries.push_back(make_entry(RemoteOrigin{compile_origin_pattern(k_front_end_origin)}, scope_id));
            entries.push_back(
                make_entry(RemoteOrigin{compile_origin_pattern(k_development_origin)}, scope_id));
            table.emplace(std::move(key), std::move(entries));
        }
    }
    return table;
}

}  // namespace brevix::context::detail
