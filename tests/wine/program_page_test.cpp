// brevix.exe itself on the local front end: it shows the front-end page in
// window "Brevix" with the bridge in place before the page's own scripts,
// and closing the window ends the program and every process of its browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/front_end.hpp"
#include "webview/browser_process_win.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;

HWND window_titled(const ChildProcess& process, const wchar_t* title) {
    for (const HWND window : process.visible_windows()) {
        wchar_t text[64] = {};
        ::GetWindowTextW(window, text, 64);
        if (std::wstring(text) == title) return window;
    }
    return nullptr;
}

TEST(ProgramPage, BrevixShowsTheFrontEndAndTakesItsBrowserAlongWhenClosed) {
    LocalServer server;
    ASSERT_TRUE(server.start()) << "the local server did not start";
    server.routes({{"/", page_route("window.firstSaw = [typeof window.__BREVIX__, "
                                    "typeof window.__BREVIX_INTERNALS__, window.isBrevix === true];")}});

    FrontEndRun::Options options;
    options.program = test_program_folder() + L"..\\brevix.exe";
    FrontEndRun run(server, options);
    ASSERT_TRUE(run.attach()) << run.error();

    EXPECT_EQ(run.page().evaluate("window.firstSaw").value, Json::array({"object", "object", true}));
    bool fetched = false;
    for (const Json& request : server.requests()) {
        fetched |= request.value("listener", "") == "front" && request.value("method", "") == "GET" &&
                   request.value("target", "") == "/";
    }
    EXPECT_TRUE(fetched);

    const std::string browser = webview::detail::browser_visible_path(web_view_data_folder());
    ASSERT_FALSE(webview::detail::host_processes_naming(browser).empty())
        << "no browser process names " << browser;
    const HWND window = window_titled(run.process(), L"Brevix");
    ASSERT_NE(window, nullptr) << run.process().output();

    // Closed as a user closes it: the loop ends with 0, and the program has
    // waited for its browser.
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(run.process().wait(std::chrono::seconds(60)), 0u) << run.process().output();
    EXPECT_EQ(webview::detail::host_processes_naming(browser), std::vector<int>{});
}

}  // namespace
}  // namespace brevix::test_support
