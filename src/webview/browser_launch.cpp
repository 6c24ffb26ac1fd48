/*
 * Locates the browser executable through an injected view of environment variables and folders,
 * composes its command line, and reads back the port file it writes. When the environment's folder
 * is set, find_runtime checks that folder alone. Otherwise it walks fixed install places in order,
 * taking in each the newest numbered version folder that holds the executable. Arguments are
 * quoted for the Windows parsing rules, and the fixed switches follow any caller-supplied text.
 */
#include "webview/browser_launch.hpp"

#include <algorithm>
#include <charconv>

namespace brevix::webview::detail {
namespace {

std::string join(std::string folder, std::string_view name) {
    // A backslash is added only when the folder lacks a trailing separator; an empty folder yields
    // the name alone.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    folder += name;
    return folder;
}

// "120.0.2210.91" as numbers; nothing for other names.
std::optional<std::vector<int>> parse_version(std::string_view name) {
    std::vector<int> parts;
    while (true) {
        const auto dot = name.find('.');
        const std::string_view part = name.substr(0, dot);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // An empty part or a letter refuses the whole name, so "1..2", "1." and "beta" are all
        // skipped.
        if (part.empty() || error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return parts;
}

// The executable in the newest version folder of `application` that has it.
std::optional<std::string> newest(const RuntimeSearch& search, const std::string& application,
                                  std::string_view executable) {
    std::vector<std::pair<std::vector<int>, std::string>> versions;
    for (auto& name : search.subfolders(application)) {
        if (auto version = parse_version(name)) versions.emplace_back(std::move(*version), std::move(name));
    }
    // Sorting descends on the number lists, compared element by element, so 120.0 comes before
    // 99.9 as numbers rather than as text; the name only breaks ties.
    std::ranges::sort(versions, std::greater{});
    for (const auto& [version, name] : versions) {
        std::string candidate = join(join(application, name), executable);
        // A version folder without the executable is passed over for the next older one.
        if (search.file_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

bool is_whitespace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_whitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (is_whitespace(text.back()) || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

RuntimeLookup find_runtime(const RuntimeSearch& search) {
    if (const auto folder = search.variable(k_browser_folder_variable); folder && !folder->empty()) {
        std::string candidate = join(*folder, "msedgewebview2.exe");
        // A set folder is final: when it lacks the executable, the installed places are not tried.
        if (search.file_exists(candidate)) return {std::move(candidate), {}};
        return {{},
                "no web view runtime found: " + std::string(k_browser_folder_variable) + " is \"" + *folder +
                    "\", which holds no msedgewebview2.exe"};
    }

    struct Place {
        std::string_view variable;
        std::string_view application;
    };
    // The runtime proper, machine-wide and per-user; then Edge channels,
    // whose version folders carry the same executable.
    static constexpr Place k_places[] = {
        {"ProgramFiles(x86)", "Microsoft\\EdgeWebView\\Application"},
        {"ProgramFiles", "Microsoft\\EdgeWebView\\Application"},
        {"LOCALAPPDATA", "Microsoft\\EdgeWebView\\Application"},
        {"ProgramFiles(x86)", "Microsoft\\Edge\\Application"},
        {"ProgramFiles", "Microsoft\\Edge\\Application"},
        {"LOCALAPPDATA", "Microsoft\\Edge\\Application"},
        {"ProgramFiles(x86)", "Microsoft\\Edge Beta\\Application"},
        {"ProgramFiles(x86)", "Microsoft\\Edge Dev\\Application"},
        {"LOCALAPPDATA", "Microsoft\\Edge SxS\\Application"},
    };
    for (const auto& place : k_places) {
        const auto root = search.variable(place.variable);
        // An unset or empty variable skips that place.
        if (!root || root->empty()) continue;
        // The first place with any usable version wins, even when a later place holds a newer one.
        if (auto found = newest(search, join(*root, place.application), "msedgewebview2.exe")) {
            return {std::move(*found), {}};
        }
    }
    return {{},
            "no web view runtime found: the Microsoft Edge WebView2 runtime is not installed and " +
                std::string(k_browser_folder_variable) + " is not set"};
}

std::string quote_argument(std::string_view argument) {
    // An argument with no space, tab, newline, vertical tab or quote passes bare; an empty one
    // still becomes "" so that it is not lost.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and one more escapes the quote itself, so
            // a\"b becomes "a\\\"b".
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string browser_command_line(const BrowserCommand& command) {
    std::string line = quote_argument(command.executable);
    // Quiet defaults a browser that is only a view should have; the
    // arguments after them may change these.
    for (const std::string_view option :
         {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-gpu"}) {
        line += ' ';
        line += option;
    }
    for (const std::string_view extra :
         {trim(command.additional_arguments), trim(command.environment_arguments)}) {
        // Both extras are trimmed and skipped when blank. They are inserted as given, not quoted,
        // so each may hold several switches.
        if (extra.empty()) continue;
        line += ' ';
        line += extra;
    }
    // The web view drives the browser through its debugging port and shows
    // its pages itself, with its own data folder and a blank first page on
    // which the document scripts are registered before anything loads.
    line += " --headless=new --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 ";
    // The whole switch is quoted as one argument, so a data folder path with spaces stays whole.
    line += quote_argument("--user-data-dir=" + command.user_data_folder);
    line += " about:blank";
    return line;
}

std::optional<DevToolsEndpoint> parse_devtools_active_port(std::string_view text) {
    const auto line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    // Trimming drops a carriage return, so a file with CR LF line ends reads the same.
    const std::string_view port_text = trim(text.substr(0, line_end));
    const std::string_view path = trim(text.substr(line_end + 1));
    int port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size())
        return std::nullopt;
    // For example, "9222\n/devtools/browser/x\n" gives port 9222 and that path. Port 0, a port
    // above 65535, or a path without a leading slash is refused.
    if (port <= 0 || port > 65535 || !path.starts_with('/')) return std::nullopt;
    return DevToolsEndpoint{port, std::string(path)};
}

}  // namespace brevix::webview::detail
