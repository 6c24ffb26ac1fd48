// The compiled-in configuration of the program and its package information.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "context/facility_settings.hpp"
#include "context/locations.hpp"
#include "context/window_definition.hpp"

namespace brevix::context {

inline constexpr std::string_view kProductName = "Brevix";
inline constexpr std::string_view kVersionText = "0.2.2";
// Names the per-user folders, the single-instance guard and the notification
// identity: two builds with different identifiers do not see each other.
inline constexpr std::string_view kApplicationIdentifier = "example.brevix.meet";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Brevix";
inline constexpr std::string_view kPackageDescription = "Brevix desktop app";
inline constexpr std::string_view kPackageName = "brevix-app";

// The web view layer's own argument text, which the window's arguments
// replace, so they must repeat it.
inline constexpr std::string_view kWebviewDefaultBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
inline constexpr std::string_view kMainWindowBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

struct AssetProtocolSettings {
    bool enabled = false;
    std::vector<std::string> scope;  // allowed paths
    friend bool operator==(const AssetProtocolSettings&, const AssetProtocolSettings&) = default;
};

// How the page's command bridge is set up: in the page itself, or isolated
// in a separate frame.
enum class BridgePattern { Brownfield, Isolation };

inline constexpr std::string_view bridge_pattern_name(BridgePattern pattern) {
    return pattern == BridgePattern::Brownfield ? "brownfield" : "isolation";
}

// Each member at the value that switches its feature off.
struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> development_content_security_policy;
    std::optional<std::map<std::string, std::string>> response_headers;
    std::vector<std::string> capabilities;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocolSettings asset_protocol;
    BridgePattern pattern = BridgePattern::Brownfield;
    bool freeze_prototype = false;
    friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct TrayIconSettings {
    std::string icon_path;
    friend bool operator==(const TrayIconSettings&, const TrayIconSettings&) = default;
};

struct ApplicationSection {
    std::vector<WindowDefinition> window_definitions;
    SecuritySettings security_settings;
    std::optional<TrayIconSettings> tray_icon_settings;
    bool global_interface = false;
    friend bool operator==(const ApplicationSection&, const ApplicationSection&) = default;
};

struct BuildSection {
    std::optional<base::Url> development_location;
    base::Url front_end_location;
    friend bool operator==(const BuildSection&, const BuildSection&) = default;
};

enum class WebviewInstallKind { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime };

struct WebviewInstallMode {
    WebviewInstallKind kind = WebviewInstallKind::DownloadBootstrapper;
    bool silent = true;
    std::string fixed_runtime_path;  // only for FixedRuntime
    friend bool operator==(const WebviewInstallMode&, const WebviewInstallMode&) = default;
};

struct PackagingSection {
    std::vector<std::string> icons;  // relative to the configuration directory
    WebviewInstallMode webview_install_mode;
    friend bool operator==(const PackagingSection&, const PackagingSection&) = default;
};

struct ApplicationConfig {
    std::optional<std::string> display_name;
    std::optional<std::string> version_text;
    std::string identifier;
    ApplicationSection application;
    BuildSection build;
    PackagingSection packaging;
    FacilitySettings facilities;
    friend bool operator==(const ApplicationConfig&, const ApplicationConfig&) = default;
};

struct PackageInformation {
    std::string app_name;
    base::Version app_version;
    // Texts of the program image, referenced rather than copied.
    std::string_view authors;
    std::string_view package_description;
    std::string_view package_name;
    friend bool operator==(const PackageInformation&, const PackageInformation&) = default;
};

// The window `main`: every member at the reader's default but the title,
// size, minimum size, centring, theme and browser arguments.
[[nodiscard]] WindowDefinition main_window_definition();

[[nodiscard]] std::vector<std::string> bundle_icons();

// The folder the shell's builder puts in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER:
// only a fixed runtime names one.
[[nodiscard]] std::optional<std::string> fixed_webview_runtime_folder(const PackagingSection& packaging);

}  // namespace brevix::context
