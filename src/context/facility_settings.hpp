// The settings sections of the shell's facilities: the two entries this
// program builds, and the readers through which the URL-scheme facility and
// the updater take them in.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/url.hpp"
#include "context/locations.hpp"
#include "context/read_result.hpp"

namespace brevix::context {

// Facility name to its settings. Facilities look their entry up by name;
// objects inside keep their keys sorted.
using FacilitySettings = std::unordered_map<std::string, nlohmann::json>;

// The scheme of room links. The room-link handler compares against the same
// text, so there is only this one.
inline constexpr std::string_view kRoomLinkScheme = "varizidavi";

// The update manifest on the front-end site's host.
inline constexpr std::string_view kUpdateEndpointText = "https://meet.brevix.example/download/latest.json";
static_assert(kUpdateEndpointText.starts_with(k_front_end_location));

// The entries "deep-link" and "updater"; no other facility has one.
[[nodiscard]] FacilitySettings build_facility_settings();

// The shell's message for a facility entry that its facility cannot read.
[[nodiscard]] std::string facility_settings_error(std::string_view facility, std::string_view reason);

// --- URL scheme ("deep-link") ---

enum class DeepLinkRole { Editor, Viewer, Shell, QLGenerator, None };

struct DesktopProtocol {
    std::vector<std::string> schemes;
    std::vector<std::string> domains;
    std::optional<std::string> name;
    std::optional<DeepLinkRole> role;
};

struct DeepLinkSettings {
    std::vector<DesktopProtocol> desktop;  // "desktop": one protocol or a list
    std::optional<nlohmann::json> mobile;  // app-link entries, unused on Windows
};

// A null section (no entry) reads as no protocols.
[[nodiscard]] ReadResult<DeepLinkSettings> read_deep_link_settings(const nlohmann::json& section);

// --- Updater ("updater") ---

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterWindowsSettings {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

struct UpdaterSettings {
    std::vector<base::Url> endpoints;
    std::string pubkey;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    // Absent means the passive mode and no extra installer arguments.
    std::optional<UpdaterWindowsSettings> windows;
};

inline constexpr std::string_view kInsecureUpdaterEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoUpdaterEndpointsMessage = "Updater does not have any endpoints set.";

// Reads the section and, unless dangerousInsecureTransportProtocol is set,
// refuses any endpoint whose scheme is not "https". An empty endpoint list
// reads; the updater's set-up refuses it (`updater_endpoints_error`).
[[nodiscard]] ReadResult<UpdaterSettings> read_updater_settings(const nlohmann::json& section);

// kNoUpdaterEndpointsMessage when there is no endpoint to ask.
[[nodiscard]] std::optional<std::string> updater_endpoints_error(const UpdaterSettings& settings);

}  // namespace brevix::context
