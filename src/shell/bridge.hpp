// The script bridge: joins the page of a window to the native side. It serves
// the protocol path and the fallback message channel, checks the invoke key
// and the access tables, dispatches to the program's command handler and the
// facilities, and delivers events and page channels.
#pragma once

#include <memory>

#include "context/access_authority.hpp"
#include "shell/bridge_hooks.hpp"

namespace brevix::shell {

// The facility names the bridge serves itself.
inline constexpr std::string_view kEventFacility = "event";
inline constexpr std::string_view kResourcesFacility = "resources";

[[nodiscard]] std::unique_ptr<BridgeHooks> make_script_bridge(
    BridgeParts parts, std::shared_ptr<context::AccessAuthority> authority);

}  // namespace brevix::shell
