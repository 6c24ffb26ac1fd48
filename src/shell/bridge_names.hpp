// Identifiers of the script bridge. The page scripts, the bridge and the
// access decision must agree on every one of them, and the remote page uses
// them too, so they are chosen once, here; the page scripts get them through
// the same constants when they are filled in at start-up.
#pragma once

#include <span>
#include <string_view>

namespace brevix::shell {

// The shell's name as it appears in the bridge's header error texts.
inline constexpr std::string_view k_shell_name = "Brevix";

// Page globals: the page's script interface, the bridge underneath it.
inline constexpr std::string_view k_global_object = "__BREVIX__";
inline constexpr std::string_view k_bridge_object = "__BREVIX_INTERNALS__";
inline constexpr std::string_view k_shell_marker = "isBrevix";
inline constexpr std::string_view k_event_internals_object = "__BREVIX_EVENT_PLUGIN_INTERNALS__";

// Request and answer headers of the protocol path.
inline constexpr std::string_view k_invoke_key_header = "Brevix-Invoke-Key";
inline constexpr std::string_view k_callback_header = "Brevix-Callback";
inline constexpr std::string_view k_error_header = "Brevix-Error";
inline constexpr std::string_view k_answer_kind_header = "Brevix-Response";
inline constexpr std::string_view k_channel_id_header = "Brevix-Channel-Id";

// The key field of a fallback message and the member an object offers to
// serialise itself for the bridge.
inline constexpr std::string_view k_invoke_key_field = "__BREVIX_INVOKE_KEY__";
inline constexpr std::string_view k_serialize_key = "__BREVIX_TO_IPC_KEY__";

// The command with which a page pulls queued channel data; no access check
// stops it.
inline constexpr std::string_view k_channel_fetch_command = "plugin:__BREVIX_CHANNEL__|fetch";

// The shell's own protocol name: its pages are served from "<name>.localhost",
// and calls go to "http://ipc.localhost/".
inline constexpr std::string_view k_shell_protocol_name = "brevix";
inline constexpr std::string_view k_ipc_protocol_name = "ipc";

// Custom protocols the application registers with the shell; pages served
// from "<name>.localhost" count as the application's own. None in this
// program.
inline constexpr std::span<const std::string_view> k_custom_protocol_names{};

}  // namespace brevix::shell
