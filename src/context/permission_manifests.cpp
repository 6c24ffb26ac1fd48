// The sixteen permission manifests. Each facility's manifest is a table of the
// commands it covers (each gets an "allow-" and a "deny-" permission) and the
// members of its default set, in the set's own order. The command lists of
// the facilities that pages may call in full are in facility_commands.hpp.

#include <span>
#include <string>
#include <string_view>

#include "context/access_control.hpp"
#include "context/facility_commands.hpp"

namespace brevix::context::detail {
namespace {

// A permission that grants no command but carries URL scope values.
struct UrlScopePermission {
    // Also serves as the record's key in the manifest's permission table, and is what a default
    // set may list.
    std::string_view id;
    // Each URL becomes one scope value {"url": <url>} in the record's allowed scope, the shape
    // `convert_opener_scope_value` reads.
    std::span<const std::string_view> allowed_urls;
};

// One manifest's inputs. `key` becomes the manifest's name in the built table, such as "core:app".
struct ManifestSource {
    std::string_view key;
    std::span<const std::string_view> commands;  // byte order
    // Copied verbatim into the default set in this order. Ids may name another manifest's set, as
    // in "core", or a URL-scope permission rather than a command permission.
    std::span<const std::string_view> default_members;
    std::span<const UrlScopePermission> url_scope_permissions;
};

// ---- core: the umbrella over the built-in facilities' default sets --------

constexpr std::string_view k_core_default[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// ---- core:app ---------------------------------------------------------------

constexpr std::string_view k_app_commands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "shell_version",  // the shell's own version, unlike `version`
    "supports_multiple_windows",
    "version",
};
// "allow-shell-version" is derived from the command "shell_version" by the hyphen rule.
constexpr std::string_view k_app_default[] = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

// ---- core:event -------------------------------------------------------------

constexpr std::string_view k_event_default[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                                "allow-emit-to"};

// ---- core:image -------------------------------------------------------------

constexpr std::string_view k_image_default[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                                "allow-rgba", "allow-size"};

// ---- core:menu --------------------------------------------------------------

constexpr std::string_view k_menu_default[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

// ---- core:path and core:resources -------------------------------------------

constexpr std::string_view k_path_default[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// The single command "close" yields only "allow-close" and "deny-close".
constexpr std::string_view k_resources_default[] = {"allow-close"};

// ---- core:tray --------------------------------------------------------------

constexpr std::string_view k_tray_default[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// ---- core:webview -----------------------------------------------------------

constexpr std::string_view k_webview_commands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only these four of the webview commands are in the default set. The rest are reachable only
// through their own "allow-" permissions.
constexpr std::string_view k_webview_default[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// ---- core:window ------------------------------------------------------------

constexpr std::string_view k_window_commands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// The default set holds only `allow-` ids, so each command absent from it here needs its own
// permission.
constexpr std::string_view k_window_default[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// ---- The registered facilities ---------------------------------------------

constexpr std::string_view k_deep_link_commands[] = {"get_current", "is_registered", "register",
                                                     "unregister"};
// "register", "unregister" and "is_registered" get permission records but no default membership.
constexpr std::string_view k_deep_link_default[] = {"allow-get-current"};

constexpr std::string_view k_notification_default[] = {
    "allow-is-permission-granted",
    "allow-request-permission",
    "allow-notify",
    "allow-register-action-types",
    "allow-register-listener",
    "allow-remove-listener",
    "allow-cancel",
    "allow-get-pending",
    "allow-remove-active",
    "allow-get-active",
    "allow-check-permissions",
    "allow-show",
    "allow-batch",
    "allow-list-channels",
    "allow-delete-channel",
    "allow-create-channel",
    "allow-permission-state",
};

// "open_path" gets allow and deny records but is not in the default set.
constexpr std::string_view k_opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" is not derived from a command. It is the URL-scope permission below, so the
// default set grants open_url together with that scope.
constexpr std::string_view k_opener_default[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                                 "allow-default-urls"};
constexpr std::string_view k_opener_default_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
// Grants no command. It only contributes these four allowed scope values under its id.
constexpr UrlScopePermission k_opener_scoped[] = {{"allow-default-urls", k_opener_default_urls}};

constexpr std::string_view k_process_commands[] = {"exit", "restart"};
// Covers both commands of the facility.
constexpr std::string_view k_process_default[] = {"allow-exit", "allow-restart"};

// Grants all four updater commands by default.
constexpr std::string_view k_updater_default[] = {"allow-check", "allow-download", "allow-install",
                                                  "allow-download-and-install"};

// Each command here also has an allow entry in the default set below.
constexpr std::string_view k_window_state_commands[] = {"filename", "restore_state", "save_window_state"};
constexpr std::string_view k_window_state_default[] = {"allow-filename", "allow-restore-state",
                                                       "allow-save-window-state"};

// In key order.
constexpr ManifestSource k_manifests[] = {
    {"core", {}, k_core_default, {}},
    {"core:app", k_app_commands, k_app_default, {}},
    {"core:event", k_event_commands, k_event_default, {}},
    {"core:image", k_image_commands, k_image_default, {}},
    {"core:menu", k_menu_commands, k_menu_default, {}},
    {"core:path", k_path_commands, k_path_default, {}},
    {"core:resources", k_resources_commands, k_resources_default, {}},
    {"core:tray", k_tray_commands, k_tray_default, {}},
    {"core:webview", k_webview_commands, k_webview_default, {}},
    {"core:window", k_window_commands, k_window_default, {}},
    {"deep-link", k_deep_link_commands, k_deep_link_default, {}},
    {"notification", k_notification_commands, k_notification_default, {}},
    {"opener", k_opener_commands, k_opener_default, k_opener_scoped},
    {"process", k_process_commands, k_process_default, {}},
    {"updater", k_updater_commands, k_updater_default, {}},
    {"window-state", k_window_state_commands, k_window_state_default, {}},
};

// Permission identifiers write a command's underscores as hyphens.
std::string permission_id(std::string_view prefix, std::string_view command) {
    // Replaces one character with one character, so the final length is exactly prefix plus
    // command. For example, ("deny-", "set_as_app_menu") gives "deny-set-as-app-menu".
    std::string id{prefix};
    id.reserve(prefix.size() + command.size());
    for (const char c : command)
        id.push_back(c == '_' ? '-' : c);
    return id;
}

// The record names exactly one command, in its allowed list when `allow` is true and in its denied
// list otherwise. Its scope stays empty.
PermissionRecord command_permission(std::string id, std::string_view command, bool allow) {
    PermissionRecord record;
    record.id = std::move(id);
    (allow ? record.commands.allowed : record.commands.denied).emplace_back(command);
    return record;
}

PermissionManifest build_manifest(const ManifestSource& source) {
    PermissionManifest manifest;
    // The set's id is always "default", with an empty description and the members in source order.
    manifest.default_set = PermissionSetRecord{
        .id = "default",
        .description = "",
        .members = {source.default_members.begin(), source.default_members.end()},
    };
    // URL-scope permissions are inserted before the command permissions. For opener, that adds one
    // record to the six made from its three commands.
    for (const UrlScopePermission& scoped : source.url_scope_permissions) {
        std::vector<JsonValue> values;
        values.reserve(scoped.allowed_urls.size());
        for (const std::string_view url : scoped.allowed_urls) {
            JsonValue value = JsonValue::object();
            value["url"] = std::string{url};
            values.push_back(std::move(value));
        }
        PermissionRecord record;
        record.id = scoped.id;
        record.scope.allowed = std::move(values);
        manifest.permissions.emplace(scoped.id, std::move(record));
    }
    // "core" has no commands, so its manifest holds only its default set.
    for (const std::string_view command : source.commands) {
        std::string allow_id = permission_id("allow-", command);
        std::string deny_id = permission_id("deny-", command);
        // `allow_id` is passed by value as a copy rather than moved. The key argument and the
        // record are evaluated in unspecified order, so a move could leave the key empty.
        manifest.permissions.emplace(allow_id, command_permission(allow_id, command, true));
        manifest.permissions.emplace(deny_id, command_permission(deny_id, command, false));
    }
    return manifest;
}

}  // namespace

TextMap<PermissionManifest> build_permission_manifests() {
    TextMap<PermissionManifest> manifests;
    // One manifest per source, keyed by the source's key in the order of `k_manifests`.
    for (const ManifestSource& source : k_manifests) {
        manifests.emplace(source.key, build_manifest(source));
    }
    return manifests;
}

}  // namespace brevix::context::detail
