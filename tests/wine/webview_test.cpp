// The web view with the real browser: the host's Chromium, found through
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (scripts/wine-run sets it), shown in a
// real top-level window, serving pages from a small HTTP server of the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handle.hpp"
#include "support/host_program.hpp"
#include "support/page_server.hpp"
#include "webview/browser_process_win.hpp"
#include "webview/webview.hpp"

namespace brevix::webview {
namespace {

using namespace std::chrono_literals;
using test_support::PageServer;

// Converts UTF-8 to UTF-16 in two passes: the first call, given no buffer, returns the count of
// UTF-16 units needed, and the second fills a string of exactly that size. An empty input gives a
// size of 0 and an empty result.
std::wstring widen(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The input length is passed explicitly, so no terminating zero is counted or written, and the
    // string holds only the converted text.
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The script goes in the head, so it runs before the body is parsed. The fixed title "Test page"
// is what the eval test reads back through document.title.
std::string page(const std::string& script, const std::string& body = {}) {
    return "<!doctype html><html><head><title>Test page</title><script>" + script + "</script></head><body>" +
           body + "</body></html>";
}

// Handles the window's messages until `done` holds or time runs out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    // The deadline is fixed once, so the total wait is bounded however many messages arrive.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `done` is checked before any pumping, so a condition that already holds returns true at
    // once.
    while (!done()) {
        // Returns false on timeout. message_starting ignores this result and simply returns its
        // empty text.
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        // Drains every queued message of this thread, including the mouse and key messages the
        // tests post to the surface. The wait that follows sleeps up to 10 ms but wakes early on
        // new input, so the loop neither spins nor lags.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // Reached only once `done` has returned true.
    return true;
}

// Each test gets a fresh visible top-level window and its own data folder, and every web view
// callback is recorded here. TearDown closes the view first, then destroys the window, then has
// the host remove the folder.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class is registered once per process by a static initializer. Its window procedure
        // is DefWindowProcW, so the window only hosts whatever child the web view creates in it.
        static const ATOM window_class = [] {
            WNDCLASSEXW definition{};
            definition.cbSize = sizeof definition;
            definition.lpfnWndProc = ::DefWindowProcW;
            definition.hInstance = ::GetModuleHandleW(nullptr);
            definition.lpszClassName = L"BrevixWebViewTestWindow";
            return ::RegisterClassExW(&definition);
        }();
        // A failed registration stays 0 in the static, so every later test in the process fails
        // here as well.
        ASSERT_NE(window_class, 0);
        // The window is visible because the pixel test reads colour the page has actually painted.
        m_window =
            ::CreateWindowExW(0, L"BrevixWebViewTestWindow", L"Brevix", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                              10, 640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);

        // The process id plus a per-process counter gives each test its own folder, for example
        // brevix-webview-1234-1 and then brevix-webview-1234-2. The folder itself is not created
        // here.
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_data_folder =
            std::filesystem::path(temp) /
            ("brevix-webview-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
    }

    // The order matters: the view is closed and released while its parent window still exists, and
    // the folder is removed only after its browser processes have been ended by close.
    void TearDown() override {
        // m_web_view is null when create failed or was never reached. It may already have been
        // closed by the test, as ClosingEndsEveryBrowserProcess shows a second close is accepted.
        if (m_web_view) m_web_view->close();
        m_web_view.reset();
        if (m_window != nullptr) ::DestroyWindow(m_window);
        // The host removes the browser's data: a browser that was killed
        // leaves links to its sockets there, which Wine cannot delete.
        EXPECT_TRUE(test_support::start_host_program(
            L"Z:\\bin\\rm -rf \"" + widen(detail::browser_visible_path(m_data_folder)) + L"\""));
    }

    // Options that record every callback.
    WebViewOptions options(const std::string& url) {
        // Every test goes through these options, so all callbacks are recorded the same way.
        WebViewOptions result;
        result.parent_window = m_window;
        result.initial_url = url;
        result.additional_browser_args =
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required";
        result.user_data_folder = m_data_folder;
        // The message and its page address are pushed under one lock, so index i in both vectors
        // describes the same message.
        result.on_message = [this](std::string message, std::string page_url) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(message));
            m_message_urls.push_back(std::move(page_url));
        };
        // Navigations are kept in arrival order, which EvalNavigationAndTheCurrentAddress compares
        // against the full expected list.
        result.on_navigation = [this](std::string url) {
            std::lock_guard lock(m_mutex);
            m_navigations.push_back(std::move(url));
        };
        // This counter is atomic rather than guarded by m_mutex, since pump_until conditions read
        // it with no lock held.
        result.on_closed = [this] { ++m_closed; };
        return result;
    }

    // A failed ASSERT here ends only this helper; the error text from the web view appears in the
    // failure output and m_web_view stays null.
    void create(WebViewOptions options) {
        CreateResult created = WebView::create(std::move(options));
        ASSERT_EQ(created.error, "");
        ASSERT_NE(created.web_view, nullptr);
        m_web_view = std::move(created.web_view);
    }

    // Waits for a message from the page that starts with `prefix`.
    std::string message_starting(const std::string& prefix) {
        // Stays empty if the timeout passes, so the caller's comparison fails and shows an empty
        // string.
        std::string found;
        pump_until([&] {
            std::lock_guard lock(m_mutex);
            // Scans from the oldest message on every pass, so if a prefix was sent twice, its
            // first message is returned.
            for (const auto& message : m_messages) {
                if (message.starts_with(prefix)) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    HWND m_window = nullptr;
    std::filesystem::path m_data_folder;
    std::unique_ptr<WebView> m_web_view;
    // Guards the three vectors below, which the callbacks fill and the tests read.
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_message_urls;
    std::vector<std::string> m_navigations;
    // Counts only closures the view reports itself; a close by the owner leaves it unchanged.
    std::atomic<int> m_closed{0};
};

// The document scripts must run in the order given and before the page's own script. The page must
// also not see the property __brevixWebViewIpc.
TEST_F(WebViewTest, DocumentScriptsRunBeforeThePageAndMessagesCarryItsAddress) {
    PageServer server(
        {{"/", page("window.order.push('page');"
                    "window.ipc.postMessage('order:' + JSON.stringify(window.order) + ' binding:' +"
                    " typeof window.__brevixWebViewIpc);")}});
    auto settings = options(server.url("/"));
    settings.document_scripts = {"window.order = ['first'];", "window.order.push('second');"};
    create(std::move(settings));

    // The expected order is "first" and "second" from the two document scripts, then "page" from
    // the page's own script.
    EXPECT_EQ(message_starting("order:"), "order:[\"first\",\"second\",\"page\"] binding:undefined");
    std::lock_guard lock(m_mutex);
    // The first message recorded carries the address of the page that sent it.
    EXPECT_EQ(m_message_urls.at(0), server.url("/"));
}

TEST_F(WebViewTest, EvalNavigationAndTheCurrentAddress) {
    PageServer server({{"/", page("addEventListener('load', () => window.ipc.postMessage('first loaded'));")},
                       {"/second", page("window.ipc.postMessage('second loaded');")}});
    create(options(server.url("/")));
    // The test waits for the load message so that current_url is read after the first navigation
    // has finished.
    EXPECT_EQ(message_starting("first"), "first loaded");
    EXPECT_EQ(m_web_view->current_url(), server.url("/"));

    m_web_view->eval("window.ipc.postMessage('eval:' + document.title + ':' + location.pathname)");
    // "Test page" comes from page(), and "/" is the pathname of the served root.
    EXPECT_EQ(message_starting("eval:"), "eval:Test page:/");

    // A burst: every script runs once, in order, on its own, whether it
    // throws or ends in a line comment.
    std::string expected;
    // 500 scripts are sent without waiting. Those with i % 7 == 3 (3, 10, 17, … 493, 71 in all)
    // throw, so only the other 429 numbers are expected, starting 0,1,2,4,5.
    for (int i = 0; i < 500; ++i) {
        if (i % 7 == 3) {
            m_web_view->eval("throw new Error('script " + std::to_string(i) + "')");
        } else {
            // Each script ends in a line comment, so it must run on its own: anything joined after
            // it on the same line would become part of the comment.
            m_web_view->eval("(window.burst = window.burst || []).push(" + std::to_string(i) + ") // " +
                             std::to_string(i));
            // The separator is skipped for the first number, so the list has no leading comma.
            expected += (expected.empty() ? "" : ",") + std::to_string(i);
        }
    }
    // The report is sent last, so its list shows whether each earlier script ran exactly once and
    // in order.
    m_web_view->eval("window.ipc.postMessage('burst:' + window.burst.join(','))");
    EXPECT_EQ(message_starting("burst:"), "burst:" + expected);

    // A query and a fragment are included to check that current_url keeps both.
    const std::string second = server.url("/second?room=abc#part");
    m_web_view->navigate(second);
    EXPECT_EQ(message_starting("second"), "second loaded");
    EXPECT_EQ(m_web_view->current_url(), second);
    {
        std::lock_guard lock(m_mutex);
        // Only the two loads are recorded; the eval scripts add no navigations.
        EXPECT_EQ(m_navigations, (std::vector<std::string>{server.url("/"), second}));
    }

    // A change within the document moves the address without a new document.
    m_web_view->eval("history.pushState(null, '', '/second?room=xyz'); window.ipc.postMessage('pushed')");
    EXPECT_EQ(message_starting("pushed"), "pushed");
    // The address may update after the message arrives, so it is polled for up to 5 s.
    EXPECT_TRUE(pump_until([&] { return m_web_view->current_url() == server.url("/second?room=xyz"); }, 5s));
}

TEST_F(WebViewTest, InterceptedRequestsReachTheNativeSideAndItsAnswerTheirPage) {
    PageServer server({{"/", page(R"js(
        fetch('http://ipc.localhost/plugin%3Aupdater%7Ccheck', {
            method: 'POST',
            headers: {'Content-Type': 'application/json', 'Brevix-Invoke-Key': 'key-1'},
            body: '{"a":1}',
        }).then(async (answer) => {
            window.ipc.postMessage('answer:' + answer.status + ':' + answer.headers.get('Brevix-Response') + ':' +
                                   await answer.text());
        }, (error) => window.ipc.postMessage('answer failed:' + error));
    )js")}});
    // Records what on_request saw, so it can be checked after the fetch has completed.
    struct Seen {
        std::string method;
        std::string url;
        std::string origin;
        std::string key;
        std::string body;
    };
    // Guards `seen` and `answering`, which on_request fills while the test body later reads and
    // joins them.
    std::mutex seen_mutex;
    std::vector<Seen> seen;
    // Every thread is joined before this vector is destroyed, because destroying a joinable
    // std::thread terminates the program.
    std::vector<std::thread> answering;

    auto settings = options(server.url("/"));
    settings.on_request = [&](WebRequest request, Responder responder) {
        Seen item{request.method, request.url, "", "", request.body};
        for (const auto& [name, value] : request.headers) {
            // Header names are compared case-insensitively, as HTTP header names are.
            if (_stricmp(name.c_str(), "Origin") == 0) item.origin = value;
            if (_stricmp(name.c_str(), "Brevix-Invoke-Key") == 0) item.key = value;
        }
        WebResponse response;
        // These headers go on every answer, including the OPTIONS preflight. Expose-Headers is
        // what lets the page read Brevix-Response.
        response.headers = {{"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Allow-Headers", "*"},
                            {"Access-Control-Expose-Headers", "Brevix-Response"}};
        // Only the POST gets a body; the preflight is answered with headers alone.
        if (request.method == "POST") {
            response.headers.emplace_back("Brevix-Response", "ok");
            response.headers.emplace_back("Content-Type", "application/json");
            // The request body is echoed inside an object: {"a":1} becomes {"echo":{"a":1}}.
            response.body = "{\"echo\":" + request.body + "}";
        }
        // The lock is held while the thread is started, so the join loop below sees every thread
        // once it takes the same lock.
        std::lock_guard lock(seen_mutex);
        seen.push_back(std::move(item));
        // Answered from a thread of its own, as the shell's workers do.
        answering.emplace_back([responder = std::move(responder), response = std::move(response)]() mutable {
            responder(std::move(response));
        });
    };
    create(std::move(settings));

    // 200 is the default status, "ok" is the exposed header, and the body is the echo built above.
    EXPECT_EQ(message_starting("answer"), "answer:200:ok:{\"echo\":{\"a\":1}}");
    std::lock_guard lock(seen_mutex);
    // Joining under the lock is possible because the answering threads never take seen_mutex.
    for (auto& thread : answering)
        thread.join();
    // The custom header makes the page ask first.
    ASSERT_EQ(seen.size(), 2u);
    // The preflight comes first because the page sends the custom Brevix-Invoke-Key header.
    EXPECT_EQ(seen[0].method, "OPTIONS");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].url, "http://ipc.localhost/plugin%3Aupdater%7Ccheck");
    // The Origin is the page server's own base address, which server.url("") returns.
    EXPECT_EQ(seen[1].origin, server.url(""));
    EXPECT_EQ(seen[1].key, "key-1");
    EXPECT_EQ(seen[1].body, "{\"a\":1}");
}

TEST_F(WebViewTest, ThePageIsShownInTheWindowAndGetsItsInput) {
    PageServer server({{"/", page(R"js(
        addEventListener('DOMContentLoaded', () => {
            const field = document.getElementById('field');
            document.getElementById('button').addEventListener('click', (e) => {
                field.focus();
                window.ipc.postMessage('clicked:' + e.clientX + ',' + e.clientY);
            });
            field.addEventListener('input', () => window.ipc.postMessage('typed:' + field.value));
            requestAnimationFrame(() => window.ipc.postMessage('ready'));
        });)js",
                                  "<style>body{margin:0;background:rgb(255,0,0)}"
                                  "#button{position:absolute;left:200px;top:150px;width:100px;height:50px}"
                                  "#field{position:absolute;left:200px;top:250px}</style>"
                                  "<button id=button>Press</button><input id=field>")}});
    create(options(server.url("/")));
    // "ready" is posted from requestAnimationFrame after DOMContentLoaded, so the page has been
    // laid out before the test clicks.
    EXPECT_EQ(message_starting("ready"), "ready");

    // The web view's drawing surface is a child of the test window, found by its class name.
    const HWND surface = ::FindWindowExW(m_window, nullptr, L"BrevixWebViewSurface", nullptr);
    ASSERT_NE(surface, nullptr);
    RECT client{};
    RECT surface_rect{};
    ::GetClientRect(m_window, &client);
    ::GetClientRect(surface, &surface_rect);
    // Both client rectangles start at 0,0, so equal right and bottom edges mean the surface fills
    // the parent's client area.
    EXPECT_EQ(surface_rect.right, client.right);
    EXPECT_EQ(surface_rect.bottom, client.bottom);

    // The page's red shows through the native window.
    const bool red = pump_until([&] {
        // The point 20,20 lies on the plain body: the margin is 0 and the button starts at
        // 200,150, so pure red is expected there.
        const HDC dc = ::GetDC(surface);
        const COLORREF pixel = ::GetPixel(dc, 20, 20);
        ::ReleaseDC(surface, dc);
        // The thresholds allow small colour shifts around 255,0,0.
        return GetRValue(pixel) > 230 && GetGValue(pixel) < 30 && GetBValue(pixel) < 30;
    });
    EXPECT_TRUE(red);

    ::PostMessageW(surface, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(250, 175));
    ::PostMessageW(surface, WM_LBUTTONUP, 0, MAKELPARAM(250, 175));
    // 250,175 is the centre of the 100×50 button placed at 200,150. The body margin is 0, so the
    // surface coordinates equal the page's clientX and clientY.
    EXPECT_EQ(message_starting("clicked:"), "clicked:250,175");

    // Each UTF-16 unit is posted as WM_CHAR. The click has already focused the field, so the
    // characters land in it, and the non-ASCII é checks text beyond ASCII.
    for (const wchar_t c : std::wstring(L"hé"))
        ::PostMessageW(surface, WM_CHAR, c, 0);
    // Each character fires its own input event, so the test waits for the full text rather than
    // the earlier "typed:h".
    EXPECT_EQ(message_starting("typed:hé"), "typed:hé");
}

// Another program reading the port file when the web view starts keeps it
// from being removed; what it says belongs to a browser long gone.
TEST_F(WebViewTest, APortFileThatCannotBeRemovedIsNotTakenForTheNewBrowsers) {
    // The folder is made before create, so a leftover port file can be placed where the new
    // browser will look.
    std::filesystem::create_directories(m_data_folder);
    const std::filesystem::path port_file = m_data_folder / "DevToolsActivePort";
    {
        std::ofstream out(port_file, std::ios::binary);
        // The content names an earlier browser, not the one this test starts.
        out << "9\n/devtools/browser/an-earlier-browser\n";
    }
    // The file is opened without FILE_SHARE_DELETE, so any attempt to delete it fails while this
    // handle is open. The handle stays open until the test ends.
    win32::UniqueHandle reader(::CreateFileW(port_file.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                             nullptr));
    ASSERT_TRUE(reader.valid());

    PageServer server({{"/", page("window.ipc.postMessage('up');")}});
    create(options(server.url("/")));
    // The page's message arriving shows that the view reached the browser it started, despite the
    // leftover file.
    EXPECT_EQ(message_starting("up"), "up");
}

TEST_F(WebViewTest, ClosingEndsEveryBrowserProcess) {
    PageServer server({{"/", page("window.ipc.postMessage('up');")}});
    create(options(server.url("/")));
    EXPECT_EQ(message_starting("up"), "up");
    // This is the folder as the host's processes name it; host_processes_naming lists the ids of
    // host processes that name it.
    const std::string folder = detail::browser_visible_path(m_data_folder);
    EXPECT_FALSE(detail::host_processes_naming(folder).empty());

    m_web_view->close();
    // Checked right after close with no waiting, so close must have ended every such process
    // before returning.
    EXPECT_EQ(detail::host_processes_naming(folder), std::vector<int>{});
    EXPECT_EQ(m_closed, 0);  // the owner closed it; nothing to report
    // A second close must do nothing harmful; TearDown calls close once more as well.
    m_web_view->close();     // once is enough
}

TEST_F(WebViewTest, TheBrowserEndingByItselfIsReported) {
    PageServer server({{"/", page("window.ipc.postMessage('up');")}});
    create(options(server.url("/")));
    EXPECT_EQ(message_starting("up"), "up");
    const std::string folder = detail::browser_visible_path(m_data_folder);
    // Each id gets a leading space, for example " 123 456", to be appended to the kill command.
    std::wstring pids;
    for (const int pid : detail::host_processes_naming(folder))
        pids += L" " + std::to_wstring(pid);
    ASSERT_FALSE(pids.empty());

    // The browser is killed from the host, outside the web view, so its end is unexpected.
    ASSERT_TRUE(test_support::start_host_program(L"Z:\\bin\\kill -KILL" + pids));
    // The unexpected end must be reported once through on_closed.
    EXPECT_TRUE(pump_until([&] { return m_closed == 1; }));
    // Closing after the browser died must still end any leftover processes, and it adds no second
    // report.
    m_web_view->close();
    EXPECT_EQ(detail::host_processes_naming(folder), std::vector<int>{});
    EXPECT_EQ(m_closed, 1);
}

// No fixture is used here: there is no window, and a folder without the runtime stands in the
// browser's place.
TEST(WebViewRuntime, NoRuntimeIsACreateFailure) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path empty = std::filesystem::path(temp) / "brevix-no-runtime";
    std::filesystem::create_directories(empty);
    // 4096 wide characters are kept. GetEnvironmentVariableW returns 0 when the variable is unset,
    // and that case is restored by deleting it with nullptr.
    wchar_t saved[4096];
    const DWORD saved_size = ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", saved, 4096);
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", empty.c_str());

    WebViewOptions options;
    options.initial_url = "about:blank";
    options.user_data_folder = empty / "data";
    // create reads the variable while it points at the empty folder. The old value is restored
    // right after, before any check.
    const CreateResult created = WebView::create(std::move(options));
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", saved_size > 0 ? saved : nullptr);

    EXPECT_EQ(created.web_view, nullptr);
    std::string folder;
    // Each UTF-16 unit is copied into a char, so the expected text matches only for a folder path
    // of ASCII characters.
    for (const wchar_t c : empty.wstring())
        folder += static_cast<char>(c);
    EXPECT_EQ(created.error, "no web view runtime found: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is \"" + folder +
                                 "\", which holds no msedgewebview2.exe");
    // The folder is removed here because this test has no TearDown.
    std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace brevix::webview
