// Cold start under Wine: from starting brevix.exe to the first script of its
// page, against starting the same browser (the web view runtime, with the
// same switches, the same kind of data folder) directly on the same page.
//
// Both load the front end from the local server's front listener, whose
// page fetches "/first-script" as the first thing its first script does;
// the time is taken when that request is on the server's record. Runs of the
// two alternate, after one warm-up run of each that fills its data folder.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.hpp"
#include "context/application_config.hpp"
#include "support/child_process.hpp"
#include "support/front_end.hpp"
#include "support/local_server.hpp"
#include "webview/browser_launch.hpp"
#include "webview/browser_process_win.hpp"

namespace brevix::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr auto kLimit = 120s;

std::wstring own_folder() {
    return test_support::test_program_folder();
}

// Unwinds, so that the local server and the browsers are ended on the way.
[[noreturn]] void give_up(const std::string& why) {
    throw std::runtime_error("cold start: " + why);
}

std::size_t first_script_reports(const test_support::LocalServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        if (request.value("target", "").starts_with("/first-script")) ++count;
    }
    return count;
}

// Seconds from `start` until the server has one more first-script report
// than `before`.
double until_first_script(const test_support::LocalServer& server, std::size_t before,
                          Clock::time_point start) {
    while (first_script_reports(server) <= before) {
        if (Clock::now() - start > kLimit) give_up("no page reported its first script");
        std::this_thread::sleep_for(2ms);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double start_brevix(const test_support::LocalServer& server) {
    const std::size_t before = first_script_reports(server);
    std::map<std::wstring, std::wstring> variables{
        {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
         shell::widen(server.front_end_browser_arguments(test_support::kFrontEndHost))}};
    const auto start = Clock::now();
    test_support::ChildProcess brevix(own_folder() + L"..\\brevix.exe", {L"", L"", variables});
    if (!brevix.started()) give_up("brevix.exe did not start, error " + std::to_string(brevix.start_error()));
    const double seconds = until_first_script(server, before, start);
    // Closed as the user closes it, which ends its browser too.
    brevix.stop(60s);
    return seconds;
}

// The web view runtime as brevix.exe starts it, but on the page itself.
class DirectBrowser {
public:
    explicit DirectBrowser(const test_support::LocalServer& server) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_data_folder =
            fs::path(temp) / (L"brevix-bench-browser-" + std::to_wstring(::GetCurrentProcessId()));
        fs::create_directories(m_data_folder);
        wchar_t folder[MAX_PATH];
        const DWORD length =
            ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) give_up("no web view runtime (scripts/wine-run provides it)");
        m_executable = fs::path(std::wstring(folder, length)) / L"msedgewebview2.exe";

        webview::detail::BrowserCommand command;
        command.executable = m_executable.string();
        command.additional_arguments = std::string(context::kMainWindowBrowserArgs);
        command.environment_arguments = server.front_end_browser_arguments(test_support::kFrontEndHost);
        command.user_data_folder = webview::detail::browser_visible_path(m_data_folder);
        m_marker = command.user_data_folder;
        m_command_line = webview::detail::browser_command_line(command);
        const std::string blank = " about:blank";
        if (!m_command_line.ends_with(blank)) give_up("the browser's command line has no first page");
        m_command_line.replace(m_command_line.size() - blank.size(), blank.size(),
                               " " + test_support::kFrontEnd);
    }
    DirectBrowser(const DirectBrowser&) = delete;
    DirectBrowser& operator=(const DirectBrowser&) = delete;
    ~DirectBrowser() {
        // The host removes the data: a browser that was ended leaves links
        // to its sockets there, which Wine cannot delete.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::wstring line = L"Z:\\bin\\rm -rf \"" +
                            shell::widen(webview::detail::browser_visible_path(m_data_folder)) + L"\"";
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info)) {
            ::WaitForSingleObject(info.hProcess, 10000);
            ::CloseHandle(info.hProcess);
            ::CloseHandle(info.hThread);
        }
    }

    double start(const test_support::LocalServer& server) {
        const std::size_t before = first_script_reports(server);
        std::error_code ignored;
        fs::remove(m_data_folder / L"DevToolsActivePort", ignored);
        std::string error;
        const auto start = Clock::now();
        auto browser = webview::detail::BrowserProcess::start(m_executable, shell::widen(m_command_line),
                                                              m_marker, error);
        if (!browser) give_up("the browser did not start: " + error);
        const double seconds = until_first_script(server, before, start);
        browser->terminate();
        if (!browser->wait(30s)) give_up("the browser did not end");
        return seconds;
    }

private:
    fs::path m_data_folder;
    fs::path m_executable;
    std::string m_marker;
    std::string m_command_line;
};

}  // namespace
}  // namespace brevix::bench

namespace {

int run() {
    using namespace brevix;
    test_support::LocalServer server;
    if (!server.start()) bench::give_up("the local server did not start");
    server.routes({{"/", test_support::page_route("fetch('/first-script?' + Date.now());", "front end")}});
    bench::DirectBrowser direct(server);

    (void)bench::start_brevix(server);
    (void)direct.start(server);
    std::vector<double> brevix;
    std::vector<double> browser;
    for (int round = 0; round < bench::kRounds; ++round) {
        brevix.push_back(bench::start_brevix(server) * 1000);
        browser.push_back(direct.start(server) * 1000);
    }

    bench::Figure figure;
    figure.title = "cold start to the page's first script (median of " + std::to_string(bench::kRounds) +
                   ", after one warm-up run each)";
    figure.measured_name = "brevix.exe";
    figure.measured = bench::median(brevix);
    figure.anchor_name = "the same browser started on the page";
    figure.anchor = bench::median(browser);
    figure.unit = "ms";
    figure.goal = "ratio <= 1.3";
    bench::print(figure);
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
