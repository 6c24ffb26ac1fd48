// Finding the browser and composing its command line, as the WebView2 runtime
// does, kept apart from the system calls so both can be tested anywhere.
// Paths are Windows paths in UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::webview::detail {

inline constexpr std::string_view k_browser_folder_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view k_additional_arguments_variable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

// What the search may look at.
struct RuntimeSearch {
    std::function<std::optional<std::string>(std::string_view name)> variable;
    std::function<bool(const std::string& path)> file_exists;
    // The names of the folders inside `path`.
    std::function<std::vector<std::string>(const std::string& path)> subfolders;
};

struct RuntimeLookup {
    std::string executable;  // empty when none was found
    std::string error;       // why, for the user
};

// The environment's folder first, then the installed WebView2 runtime, then
// an installed Edge; the newest version of each.
[[nodiscard]] RuntimeLookup find_runtime(const RuntimeSearch& search);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
[[nodiscard]] std::string quote_argument(std::string_view argument);

struct BrowserCommand {
    std::string executable;
    // The window's browser arguments, then the environment's, as given.
    std::string additional_arguments;
    std::string environment_arguments;
    // The data folder as the browser will see it.
    std::string user_data_folder;
};

// The full command line. The switches that the web view itself depends on
// come last, so that no additional argument can override them.
[[nodiscard]] std::string browser_command_line(const BrowserCommand& command);

struct DevToolsEndpoint {
    int port = 0;
    std::string path;
};
// Reads the "DevToolsActivePort" file the browser writes into its data
// folder once it listens: the port, a line feed, the browser's socket path.
[[nodiscard]] std::optional<DevToolsEndpoint> parse_devtools_active_port(std::string_view text);

}  // namespace brevix::webview::detail
