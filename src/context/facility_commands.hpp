// The full command lists of the facilities whose every command a page of
// window `main` may call: their permission manifests grant each of them, and
// the allowed-command table opens each of them. Byte order.
#pragma once

#include <string_view>

namespace brevix::context::detail {

// The manifest builder uses these lists as the command tables of the matching core facilities.
// Each command yields an "allow-" and a "deny-" permission, with underscores written as hyphens,
// so "emit_to" becomes "allow-emit-to".
inline constexpr std::string_view k_event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view k_image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
inline constexpr std::string_view k_menu_commands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Every command here has an "allow-" counterpart in the notification default set, though that set
// lists them in a different order.
inline constexpr std::string_view k_notification_commands[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "remove_listener",
    "request_permission",
    "show",
};
inline constexpr std::string_view k_path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
inline constexpr std::string_view k_resources_commands[] = {"close"};
inline constexpr std::string_view k_tray_commands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// Names containing underscores such as "download_and_install" become "allow-download-and-install"
// in the manifest.
inline constexpr std::string_view k_updater_commands[] = {"check", "download", "download_and_install",
                                                          "install"};

}  // namespace brevix::context::detail
