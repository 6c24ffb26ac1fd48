/*
 * Supplies the compiled-in defaults for the main window and the bundle's icon list, and picks the
 * fixed web view runtime folder out of the packaging settings.
 */
#include "context/application_config.hpp"

namespace brevix::context {

WindowDefinition main_window_definition() {
    WindowDefinition window;
    window.label = std::string(kMainWindowLabel);
    window.url = AppPath{"index.html"};
    window.center = true;
    window.width = 1280;
    window.height = 800;
    window.min_width = 800;
    window.min_height = 500;
    window.title = std::string(kMainWindowTitle);
    window.theme = Theme::Dark;
    window.additional_browser_args = std::string(kMainWindowBrowserArgs);
    return window;
}

std::vector<std::string> bundle_icons() {
    return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
}

std::optional<std::string> fixed_webview_runtime_folder(const PackagingSection& packaging) {
    // Any other install kind yields no folder, even when fixed_runtime_path holds text.
    if (packaging.webview_install_mode.kind != WebviewInstallKind::FixedRuntime) return std::nullopt;
    return packaging.webview_install_mode.fixed_runtime_path;
}

}  // namespace brevix::context
