// The invoke round trip under Wine, in the real browser: a front-end page
// shown by the program's own start-up routine (page_app.exe) calls a
// trivial command, page to native to page, many times; the anchor is the
// bare round trip of a request that the web-view layer intercepts and
// answers empty at once, from the same page on a browser driven by the
// layer alone. Both are medians taken by the page itself.
//
// Beside them, for reference: the same page's round trip of the same bare
// request in the program, which its protocol handler refuses (405) after the
// main-thread hop, without a command.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "support/front_end.hpp"
#include "support/local_server.hpp"
#include "support/page_driver.hpp"
#include "webview/browser_launch.hpp"
#include "webview/browser_process_win.hpp"
#include "webview/webview.hpp"

namespace brevix::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCalls = 1000;
constexpr int kWarmUpCalls = 100;
constexpr int kBlocks = 3;

[[noreturn]] void give_up(const std::string& why) {
    throw std::runtime_error("invoke round trip: " + why);
}

// The page's median of `kCalls` awaited calls of `call`, in milliseconds.
double page_median(const test_support::PageDriver& page, const std::string& call) {
    const std::string script =
        "(async () => {"
        "  const call = " +
        call +
        ";"
        "  const times = [];"
        "  for (let i = 0; i < " +
        std::to_string(kWarmUpCalls + kCalls) +
        "; i++) {"
        "    const start = performance.now();"
        "    await call();"
        "    if (i >= " +
        std::to_string(kWarmUpCalls) +
        ") times.push(performance.now() - start);"
        "  }"
        "  times.sort((a, b) => a - b);"
        "  return times[times.length >> 1];"
        "})()";
    const test_support::PageDriver::Evaluation result = page.evaluate(script, 600s);
    if (!result.ok || !result.value.is_number()) give_up("the page's calls failed: " + result.error);
    return result.value.get<double>();
}

const std::string kInvoke = "() => window.__BREVIX__.core.invoke('test_echo', {})";
// A GET needs no preflight, and the program refuses it without a command.
const std::string kBare = "() => fetch('http://ipc.localhost/bench')";

void measure_program(const test_support::LocalServer& server, std::vector<double>& invoke,
                     std::vector<double>& refused) {
    test_support::FrontEndRun::Options run_options;
    run_options.program = test_support::test_program_folder() + L"..\\tests\\page_app.exe";
    test_support::FrontEndRun run(server, run_options);
    if (!run.attach()) give_up("no page of the program: " + run.error());
    for (int block = 0; block < kBlocks; ++block) {
        invoke.push_back(page_median(run.page(), kInvoke));
        refused.push_back(page_median(run.page(), kBare));
    }
}

// A browser driven by the web-view layer alone, on the same page, whose
// intercepted requests are answered empty on the layer's own thread.
void measure_bare(const test_support::LocalServer& server, std::vector<double>& bare) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const fs::path data_folder =
        fs::path(temp) / (L"brevix-bench-webview-" + std::to_wstring(::GetCurrentProcessId()));
    test_support::PageDriver::forget_port(data_folder);

    webview::WebViewOptions options;
    options.initial_url = test_support::kFrontEnd;
    options.additional_browser_args = server.front_end_browser_arguments(test_support::kFrontEndHost);
    options.user_data_folder = data_folder;
    options.on_request = [](webview::WebRequest, webview::Responder responder) {
        webview::WebResponse response;
        response.headers.emplace_back("access-control-allow-origin", "*");
        responder(std::move(response));
    };
    webview::CreateResult created = webview::WebView::create(std::move(options));
    if (!created.web_view) give_up("the bare web view did not start: " + created.error);
    {
        test_support::PageDriver page;
        if (!page.attach(data_folder, test_support::kFrontEnd)) {
            created.web_view->close();
            give_up("no page in the bare web view: " + page.error());
        }
        for (int block = 0; block < kBlocks; ++block)
            bare.push_back(page_median(page, kBare));
    }
    created.web_view->close();

    // The host removes the data: a browser that was ended leaves links to
    // its sockets there, which Wine cannot delete.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line =
        L"Z:\\bin\\rm -rf \"" + shell::widen(webview::detail::browser_visible_path(data_folder)) + L"\"";
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info)) {
        ::WaitForSingleObject(info.hProcess, 10000);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(info.hThread);
    }
}

int run() {
    test_support::LocalServer server;
    if (!server.start()) give_up("the local server did not start");
    server.routes({{"/", test_support::page_route("", "front end")}});

    std::vector<double> invoke;
    std::vector<double> refused;
    std::vector<double> bare;
    measure_program(server, invoke, refused);
    measure_bare(server, bare);

    Figure figure;
    figure.title = "invoke round trip of a trivial command, page to native to page (median of " +
                   std::to_string(kCalls) + " calls, median of " + std::to_string(kBlocks) + " blocks)";
    figure.measured_name = "invoke('test_echo')";
    figure.measured = median(invoke);
    figure.anchor_name = "intercepted request answered empty";
    figure.anchor = median(bare);
    figure.unit = "ms";
    figure.goal = "ratio <= 1.5";
    char note[160];
    std::snprintf(note, sizeof note, "the same request refused by the program's protocol handler: %.3f ms",
                  median(refused));
    figure.note = note;
    print(figure);
    return 0;
}

}  // namespace
}  // namespace brevix::bench

int main() {
    try {
        return brevix::bench::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
