/*
 * Unit tests for the launch helpers of a headless web view browser: finding its executable,
 * quoting and assembling its command line, and reading the debugging port file it writes. Machine
 * fakes a Windows machine so find_runtime can run without touching the real one. Its search()
 * returns three lambdas (variable lookup, file test, subfolder listing) that all read the same two
 * containers. Each test fills a fresh Machine, then checks either the chosen path or the exact
 * error text.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "webview/browser_launch.hpp"

namespace brevix::webview::detail {
namespace {

// A made-up Windows machine: variables, files and folders.
struct Machine {
    // Keys compare case-sensitively, so a variable is found only under the exact spelling used as
    // its key.
    std::map<std::string, std::string> variables;
    // Holds full file paths only; folders exist implicitly as prefixes of these paths, which is
    // how the listing lambda discovers them.
    std::set<std::string> files;

    RuntimeSearch search() const {
        // The lambdas capture this, so the returned RuntimeSearch must not outlive the Machine. An
        // absent variable yields nullopt, which is distinct from a variable set to an empty
        // string.
        return {[this](std::string_view name) -> std::optional<std::string> {
                    const auto it = variables.find(std::string(name));
                    if (it == variables.end()) return std::nullopt;
                    return it->second;
                },
                [this](const std::string& path) { return files.contains(path); },
                [this](const std::string& path) {
                    // Lists immediate subfolders only. For path "C:\a" and file "C:\a\9.0\x.exe"
                    // the rest is "9.0\x.exe" and "9.0" is kept, while a file lying directly in
                    // "C:\a" has no further backslash and is skipped. The set drops duplicates and
                    // sorts by text, so numeric version order must come from find_runtime itself.
                    std::set<std::string> names;
                    // Appending the separator keeps a sibling such as "C:\ab" from matching
                    // "C:\a".
                    const std::string prefix = path + "\\";
                    for (const auto& file : files) {
                        if (!file.starts_with(prefix)) continue;
                        const std::string rest = file.substr(prefix.size());
                        if (const auto slash = rest.find('\\'); slash != std::string::npos) {
                            names.insert(rest.substr(0, slash));
                        }
                    }
                    return std::vector<std::string>(names.begin(), names.end());
                }};
    }
};

// The environment folder wins even though an installed runtime exists, and its trailing backslash
// must join the file name without doubling the separator.
TEST(WebViewRuntime, EnvironmentFolderComesFirst) {
    Machine machine;
    machine.variables = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "Z:\\work\\runtime\\"},
                         {"ProgramFiles(x86)", "C:\\Program Files (x86)"}};
    machine.files = {
        "Z:\\work\\runtime\\msedgewebview2.exe",
        "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.1.2\\msedgewebview2.exe"};
    const auto found = find_runtime(machine.search());
    EXPECT_EQ(found.executable, "Z:\\work\\runtime\\msedgewebview2.exe");
    // An empty error string marks success.
    EXPECT_EQ(found.error, "");

    // A folder that holds no runtime is an error, not a reason to look
    // elsewhere: the environment asked for that browser.
    machine.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "Z:\\nowhere";
    const auto missing = find_runtime(machine.search());
    EXPECT_EQ(missing.executable, "");
    EXPECT_EQ(
        missing.error,
        "no web view runtime found: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is \"Z:\\nowhere\", which holds no "
        "msedgewebview2.exe");
}

// Both roots end in a backslash so each case can append a version folder directly.
TEST(WebViewRuntime, InstalledRuntimeNewestVersionThenEdge) {
    const std::string runtime = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
    const std::string edge = "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\";
    const struct {
        const char* name;
        std::set<std::string> files;
        std::string expected;
    } cases[] = {
        {"numeric order, not text order",
         {runtime + "9.0.0.0\\msedgewebview2.exe", runtime + "10.0.0.0\\msedgewebview2.exe"},
         runtime + "10.0.0.0\\msedgewebview2.exe"},
        {"a newer folder without the executable is skipped",
         {runtime + "9.0.0.0\\msedgewebview2.exe", runtime + "121.0.0.0\\setup.exe",
          runtime + "SetupMetrics\\x.pma"},
         runtime + "9.0.0.0\\msedgewebview2.exe"},
        {"edge when no runtime",
         {edge + "120.1.2.3\\msedgewebview2.exe", edge + "msedge.exe"},
         edge + "120.1.2.3\\msedgewebview2.exe"},
        {"runtime before edge",
         {edge + "130.0.0.0\\msedgewebview2.exe", runtime + "100.0.0.0\\msedgewebview2.exe"},
         runtime + "100.0.0.0\\msedgewebview2.exe"},
    };
    // Every case sets all three root variables, so only the files decide which location wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.variables = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                             {"ProgramFiles", "C:\\Program Files"},
                             {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
        machine.files = c.files;
        // Only the executable is compared here; the error texts are checked in the other two
        // tests.
        EXPECT_EQ(find_runtime(machine.search()).executable, c.expected);
    }
}

// With the variable present but empty, the error reads as "not set", unlike "Z:\nowhere" above,
// which produced a different message.
TEST(WebViewRuntime, NothingInstalled) {
    Machine machine;
    machine.variables = {{"ProgramFiles", "C:\\Program Files"}, {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ""}};
    const auto found = find_runtime(machine.search());
    EXPECT_EQ(found.executable, "");
    EXPECT_EQ(found.error,
              "no web view runtime found: the Microsoft Edge WebView2 runtime is not installed and "
              "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is not set");
}

// Each pair is an argument and the text quote_argument must produce so that CommandLineToArgvW
// reads it back as that one argument. Arguments without spaces or quotes stay bare, even with
// trailing backslashes, while the empty string gets quotes. Inside quotes, backslashes that
// precede a quote are doubled: in a\\"b the two backslashes become four, plus one more escaping
// the quote.
TEST(WebViewCommandLine, QuotesAsCommandLineToArgvReadsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
    };
    for (const auto& [argument, quoted] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(quote_argument(argument), quoted);
    }
}

// The expected line fixes the order: executable, the fixed switches, the window's additional
// arguments, the environment's arguments, the headless and debugging switches, the user data
// folder, and about:blank last. Port 0 asks for any free port instead of a fixed one.
TEST(WebViewCommandLine, WindowArgumentsThenEnvironmentThenTheWebViewsOwn) {
    BrowserCommand command;
    command.executable = "Z:\\rt\\msedgewebview2.exe";
    command.additional_arguments =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
        "--autoplay-policy=no-user-gesture-required";
    // The surrounding spaces vanish in the result, while the inner quotes are copied as given and
    // not escaped again.
    command.environment_arguments = "  --host-resolver-rules=\"MAP meet.brevix.example 127.0.0.1\" ";
    // The space in "app id" is why this argument alone is wrapped in quotes.
    command.user_data_folder = "/root/.wine/drive_c/users/root/AppData/Local/app id/EBWebView";
    EXPECT_EQ(
        browser_command_line(command),
        "Z:\\rt\\msedgewebview2.exe --no-first-run --no-default-browser-check "
        "--disable-background-networking "
        "--disable-component-update --disable-sync --disable-quic --disable-gpu "
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
        "--autoplay-policy=no-user-gesture-required "
        "--host-resolver-rules=\"MAP meet.brevix.example 127.0.0.1\" "
        "--headless=new --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 "
        "\"--user-data-dir=/root/.wine/drive_c/users/root/AppData/Local/app id/EBWebView\" about:blank");
}

// The port sits on the first line and the browser path on the second; the newline after the path
// is dropped.
TEST(WebViewDevToolsPort, ReadsThePortFile) {
    const auto endpoint = parse_devtools_active_port("41235\n/devtools/browser/0f1e-22\n");
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->port, 41235);
    EXPECT_EQ(endpoint->path, "/devtools/browser/0f1e-22");
    // Half-written or foreign files are not an endpoint yet.
    for (const char* text : {"", "41235", "41235\n", "0\n/x", "70000\n/x", "41a\n/x", "41235\nx"}) {
        // The rejected texts are, in order: empty, a port without a line break, an empty path
        // line, port 0, a port above 65535, a non-digit port, and a path not starting with a
        // slash.
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_devtools_active_port(text).has_value());
    }
}

}  // namespace
}  // namespace brevix::webview::detail
