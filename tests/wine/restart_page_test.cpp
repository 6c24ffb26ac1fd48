// Restart from the page in the real browser: the program ends after its exit
// steps and a new process with the same arguments takes its place as the
// first instance, with its own browser and page.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handle.hpp"
#include "shell/facilities/window_state_file.hpp"
#include "support/eventually.hpp"
#include "support/front_end.hpp"
#include "support/single_instance_guard.hpp"
#include "support/window_state_file.hpp"

namespace brevix::test_support {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace facilities = shell::facilities;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The visible window titled "Brevix" of process `pid`, or nullptr.
HWND main_window_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& state = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t title[16] = {};
            ::GetWindowTextW(window, title, 16);
            if (owner != state.pid || !::IsWindowVisible(window) || std::wstring_view(title) != L"Brevix")
                return TRUE;
            state.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool placed_at(HWND window, POINT position, SIZE inner) {
    RECT outer{};
    RECT client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    return outer.left == position.x && outer.top == position.y && client.right - client.left == inner.cx &&
           client.bottom - client.top == inner.cy;
}

// The process a relaunch started. The test did not start it, so it finds it
// as the owner of the single-instance guard, and ends it the way a user
// would before anything else of the test is torn down: the first process's
// output pipe stays open as long as this one holds it.
class RelaunchedProcess {
public:
    explicit RelaunchedProcess(DWORD previous) : m_previous(previous) {}
    RelaunchedProcess(const RelaunchedProcess&) = delete;
    RelaunchedProcess& operator=(const RelaunchedProcess&) = delete;
    ~RelaunchedProcess() {
        if (!m_process) (void)find(5s);
        (void)end();
    }

    // Waits until another process than the previous one owns the guard.
    bool find(std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                const DWORD owner = guard_owner();
                if (owner == 0 || owner == m_previous) return false;
                m_process.reset(::OpenProcess(
                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, owner));
                m_pid = owner;
                return m_process.valid();
            },
            limit);
    }

    [[nodiscard]] DWORD pid() const { return m_pid; }

    // Closes its window and waits for its end; its exit code, or
    // STILL_ACTIVE when it had to be ended by force.
    DWORD end() {
        if (!m_process) return STILL_ACTIVE;
        if (::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
            if (const HWND window = main_window_of(m_pid)) ::PostMessageW(window, WM_CLOSE, 0, 0);
            if (::WaitForSingleObject(m_process.get(), 60000) != WAIT_OBJECT_0) {
                ::TerminateProcess(m_process.get(), 1);
                ::WaitForSingleObject(m_process.get(), 10000);
                m_process.reset();
                return STILL_ACTIVE;
            }
        }
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.get(), &code);
        m_process.reset();
        return code;
    }

private:
    DWORD m_previous;
    DWORD m_pid = 0;
    win32::UniqueHandle m_process;
};

// Attaches to the page of the browser that wrote a DevTools port file other
// than `old_port_file`: the old browser's file stays behind it.
bool attach_to_new_browser(PageDriver& driver, const std::string& old_port_file, const std::string& page,
                           std::string& error) {
    const std::filesystem::path port_file = web_view_data_folder() / "DevToolsActivePort";
    if (!eventually(
            [&] {
                const std::string now = read_text(port_file);
                return !now.empty() && now != old_port_file;
            },
            90s)) {
        error = "the new browser never listened";
        return false;
    }
    if (!driver.attach(web_view_data_folder(), page, 90s)) {
        error = driver.error();
        return false;
    }
    if (driver.wait_for("document.readyState === 'complete'", 90s).is_null()) {
        error = "the new page never finished loading";
        return false;
    }
    return true;
}

class RestartPageTest : public FrontEndTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_started()) << "the local server did not start";
        ASSERT_EQ(guard_owner(), 0u) << "a first instance is still running";
        forget_window_state();
    }
    void TearDown() override { forget_window_state(); }

    // Starts the program with `arguments`, which bring its page to
    // `page_address`, has the page relaunch it, and checks the end of the old
    // process and the start of the new one, whose page must get there again.
    static void relaunch_from_the_page(const std::wstring& arguments, const Json& after_program,
                                       const std::string& page_address);
};

void RestartPageTest::relaunch_from_the_page(const std::wstring& arguments, const Json& after_program,
                                             const std::string& page_address) {
    constexpr POINT kPosition{70, 40};
    constexpr SIZE kInner{900, 560};
    server().routes({{"/", page_route("")}});

    FrontEndRun::Options options;
    options.arguments = arguments;
    options.page = page_address;
    FrontEndRun run(server(), options);
    ASSERT_TRUE(run.attach()) << run.error();
    ChildProcess& first = run.process();
    RelaunchedProcess second(first.pid());

    const Json before = run.page().evaluate("window.__BREVIX__.core.invoke('test_process')").value;
    ASSERT_EQ(before.value("pid", 0u), first.pid()) << before.dump();
    const Json arguments = before.value("arguments", Json::array());
    ASSERT_FALSE(arguments.empty()) << before.dump();
    ASSERT_EQ(Json(std::vector<Json>(arguments.begin() + 1, arguments.end())), after_program)
        << before.dump();
    EXPECT_EQ(guard_owner(), first.pid());

    // A place of its own, which only the state written at the end can carry
    // to the new process.
    const HWND window = main_window_of(first.pid());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(::SetWindowPos(window, nullptr, kPosition.x, kPosition.y, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    RECT outer{};
    RECT client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    ASSERT_TRUE(::SetWindowPos(window, nullptr, 0, 0, kInner.cx + (outer.right - outer.left) - client.right,
                               kInner.cy + (outer.bottom - outer.top) - client.bottom,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(eventually([&] { return placed_at(window, kPosition, kInner); }));

    const std::string old_port_file = read_text(web_view_data_folder() / "DevToolsActivePort");
    // Called once the evaluation has answered: the browser closes soon after
    // the call, and could otherwise end before its answer leaves.
    ASSERT_TRUE(run.page().evaluate("setTimeout(() => window.__BREVIX__.process.relaunch()), true").ok);

    // The old process ends with 0, not with the code its exit request
    // carried. Its output pipe stays open in the new process, so the
    // handle is waited on, not the output.
    ASSERT_EQ(::WaitForSingleObject(first.handle(), 90000), WAIT_OBJECT_0) << first.output();
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(first.handle(), &code);
    EXPECT_EQ(code, 0u) << first.output();

    const std::optional<facilities::SavedWindowCache> saved =
        facilities::parse_window_state(read_text(window_state_file()));
    ASSERT_TRUE(saved && saved->contains("main")) << read_text(window_state_file());
    const facilities::SavedWindowRecord& record = saved->at("main");
    EXPECT_EQ(record.x, kPosition.x);
    EXPECT_EQ(record.y, kPosition.y);
    EXPECT_EQ(record.width, static_cast<std::uint32_t>(kInner.cx));
    EXPECT_EQ(record.height, static_cast<std::uint32_t>(kInner.cy));

    // The new process became the first instance, with a page of its own.
    ASSERT_TRUE(second.find(90s)) << "no new process owns the single-instance guard\n" << first.output();
    PageDriver page;
    std::string error;
    ASSERT_TRUE(attach_to_new_browser(page, old_port_file, page_address, error)) << error << "\n"
                                                                                 << first.output();
    const Json after = page.evaluate("window.__BREVIX__.core.invoke('test_process')").value;
    EXPECT_EQ(after.value("pid", 0u), second.pid()) << after.dump();
    const Json new_arguments = after.value("arguments", Json::array());
    ASSERT_FALSE(new_arguments.empty()) << after.dump();
    EXPECT_TRUE(new_arguments.at(0).get<std::string>().ends_with("page_app.exe")) << after.dump();
    EXPECT_EQ(Json(std::vector<Json>(new_arguments.begin() + 1, new_arguments.end())), after_program);
    EXPECT_EQ(guard_owner(), second.pid());

    // It opened where the old window was when the old process ended.
    const HWND new_window = main_window_of(second.pid());
    ASSERT_NE(new_window, nullptr);
    EXPECT_TRUE(eventually([&] { return placed_at(new_window, kPosition, kInner); }, 10s));

    EXPECT_EQ(second.end(), 0u) << first.output();
}

TEST_F(RestartPageTest, RelaunchEndsTheProgramAfterItsExitStepsAndStartsItAgainWithTheSameArguments) {
    relaunch_from_the_page(L"--first \"two words\" tail\\", {"--first", "two words", "tail\\"}, kFrontEnd);
}

// A link is taken from the start only when it is the one argument.
TEST_F(RestartPageTest, AProgramStartedWithARoomLinkGoesToTheSameRoomAfterARelaunch) {
    relaunch_from_the_page(L"varizidavi://join?room=restart-1", {"varizidavi://join?room=restart-1"},
                           kFrontEnd + "?room=restart-1");
}

}  // namespace
}  // namespace brevix::test_support
