// Streaming figures under Wine:
//  - the rate at which the streamer's status lines reach a listener through
//    the program's own relay (output-reader thread, line cutting, JSON check,
//    the application's emit), against the rate at which a plain reader
//    drains the same streamer's pipe: once to a native listener on the
//    application handle, and once to a page listener in the real browser (a
//    front-end page shown by the program's start-up routine, page_app.exe);
//  - `stream_sources` with 200 windows of another program open, against a
//    bare pass over the same top-level windows.
//
// The test programs (test_streamer.exe, test_windows.exe, page_app.exe) lie
// in the tests folder of the same build; the streamer is copied beside this
// program and beside page_app.exe, where `stream_start` looks for it.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_report.hpp"
#include "platform/win32/handle.hpp"
#include "shell/app_core.hpp"
#include "shell/command.hpp"
#include "stream/commands.hpp"
#include "stream/invoke_handler.hpp"
#include "stream/streamer.hpp"
#include "support/front_end.hpp"
#include "support/local_server.hpp"
#include "webview/browser_launch.hpp"

namespace brevix::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFloodLines = 1'000'000;
// Each line that reaches the page is a script the browser runs.
constexpr std::uint64_t kPageFloodLines = 50'000;
constexpr int kRelayRounds = 3;
constexpr int kExtraWindows = 200;
constexpr int kSourcesRounds = 20;

// Thrown after the failure is written: unwinding ends the helper programs,
// the local server and the browser on the way out.
struct Failed {};

fs::path own_folder() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

fs::path tests_folder() {
    return own_folder().parent_path() / L"tests";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::wstring widen(std::string_view text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A helper program with its standard input and output piped here.
class Child {
public:
    Child(const fs::path& program, const std::string& arguments) {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        win32::UniqueHandle child_in;
        win32::UniqueHandle child_out;
        ::CreatePipe(child_in.put(), m_input.put(), &inheritable, 0);
        ::CreatePipe(m_output.put(), child_out.put(), &inheritable, 0);
        ::SetHandleInformation(m_input.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in.get();
        startup.hStdOutput = child_out.get();
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command_line = L"\"" + program.wstring() + L"\" " + widen(arguments);
        PROCESS_INFORMATION created = {};
        if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &created) == 0) {
            std::fprintf(stderr, "cannot start %s: error %lu\n", program.string().c_str(), ::GetLastError());
            throw Failed();
        }
        m_process.reset(created.hProcess);
        ::CloseHandle(created.hThread);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        m_input.reset();
        if (::WaitForSingleObject(m_process.get(), 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(m_process.get(), 1);
    }

    [[nodiscard]] HANDLE output() const { return m_output.get(); }

    std::string read_line() {
        std::string line;
        char c = 0;
        DWORD count = 0;
        while (::ReadFile(m_output.get(), &c, 1, &count, nullptr) && count == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    win32::UniqueHandle m_process;
    win32::UniqueHandle m_input;
    win32::UniqueHandle m_output;
};

std::string flood_config(std::uint64_t lines) {
    return nlohmann::json{{"steps", {{{"flood", lines}}}}}.dump();
}

// Lines per second read by a plain reader with the relay's buffer size, from
// the start of the streamer to the end of its output.
double raw_pipe_rate(std::uint64_t flood_lines) {
    const auto start = Clock::now();
    Child streamer(tests_folder() / L"test_streamer.exe",
                   webview::detail::quote_argument(flood_config(flood_lines)));
    std::vector<char> buffer(8192);
    std::uint64_t lines = 0;
    DWORD count = 0;
    while (::ReadFile(streamer.output(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) &&
           count > 0) {
        for (DWORD i = 0; i < count; ++i)
            lines += buffer[i] == '\n';
    }
    const double elapsed = seconds_since(start);
    if (lines != flood_lines) {
        std::fprintf(stderr, "the plain reader got %llu lines of %llu\n",
                     static_cast<unsigned long long>(lines), static_cast<unsigned long long>(flood_lines));
        throw Failed();
    }
    return static_cast<double>(lines) / elapsed;
}

// The application as the shell builds it for the command handler, with the
// streamer beside this program and a GStreamer installation named by the
// root variable.
class Application {
public:
    Application() {
        for (const fs::path& folder : {own_folder(), tests_folder()}) {
            // A copy left by a run that was ended must go first: this
            // library takes two files of the system's for the same one.
            fs::remove(folder / L"brevix-streamer.exe");
            fs::copy_file(tests_folder() / L"test_streamer.exe", folder / L"brevix-streamer.exe",
                          fs::copy_options::overwrite_existing);
        }
        m_gstreamer =
            fs::temp_directory_path() / (L"brevix-bench-gst-" + std::to_wstring(::GetCurrentProcessId()));
        fs::create_directories(m_gstreamer / L"bin");
        std::ofstream(m_gstreamer / L"bin" / L"gstreamer-1.0-0.dll").put('\0');
        ::SetEnvironmentVariableW(L"GSTREAMER_1_0_ROOT_MSVC_X86_64", m_gstreamer.c_str());
        m_core->identifier = "com.brevix.bench." + std::to_string(::GetCurrentProcessId());
        m_app.state_registry().manage(std::make_shared<stream::Streamer>());
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application() {
        std::error_code ignored;
        fs::remove(own_folder() / L"brevix-streamer.exe", ignored);
        fs::remove(tests_folder() / L"brevix-streamer.exe", ignored);
        fs::remove_all(m_gstreamer, ignored);
        if (auto local = m_app.local_data_dir()) fs::remove_all(local.value(), ignored);
    }

    [[nodiscard]] const shell::AppHandle& app() const { return m_app; }

    // Calls a command as the bridge does and returns the error text, if any.
    std::string call(std::string name, nlohmann::json arguments) {
        std::string error;
        shell::CommandRequest request(std::move(name), std::move(arguments), {}, "main", "main", m_app,
                                      shell::CommandResponder([&](shell::CommandAnswer answer) {
                                          if (answer.kind == shell::CommandAnswer::Kind::Error)
                                              error = answer.error.dump();
                                      }));
        if (!stream::invoke_handler(request)) return "not handled";
        return error;
    }

private:
    fs::path m_gstreamer;
    std::shared_ptr<shell::detail::AppCore> m_core = std::make_shared<shell::detail::AppCore>();
    shell::AppHandle m_app{m_core};
};

// A relay rate beside the rate of a plain reader of the same pipe.
void print_relay_figure(const std::string& road, std::uint64_t lines, const std::string& measured_name,
                        const std::vector<double>& relayed, const std::vector<double>& raw) {
    Figure figure;
    figure.title = "status-line relay rate, " + road + " (" + std::to_string(lines) + " lines, median of " +
                   std::to_string(kRelayRounds) + ")";
    figure.measured_name = measured_name;
    figure.measured = median(relayed);
    figure.anchor_name = "plain reader of the same pipe";
    figure.anchor = median(raw);
    figure.unit = "lines/s";
    figure.goal = "ratio >= 0.5";
    print(figure);
}

// Lines per second that reach a native "stream-status" listener, from the
// `stream_start` call to the "ended" report.
double relay_rate(Application& application) {
    std::mutex mutex;
    std::condition_variable ended;
    std::uint64_t lines = 0;
    bool done = false;
    Clock::time_point end;
    const shell::EventId listener = application.app().listen("stream-status", [&](const shell::Event& event) {
        if (event.payload.starts_with(R"({"code")")) {
            const std::lock_guard lock(mutex);
            end = Clock::now();
            done = true;
            ended.notify_all();
            return;
        }
        ++lines;  // only the reader thread emits
    });
    const auto start = Clock::now();
    const std::string error =
        application.call("stream_start", {{"config", nlohmann::json::parse(flood_config(kFloodLines))}});
    if (!error.empty()) {
        std::fprintf(stderr, "stream_start failed: %s\n", error.c_str());
        throw Failed();
    }
    {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) {
            std::fprintf(stderr, "the streamer's end was not reported\n");
            throw Failed();
        }
    }
    application.app().unlisten(listener);
    if (lines != kFloodLines) {
        std::fprintf(stderr, "the listener got %llu lines of %llu\n", static_cast<unsigned long long>(lines),
                     static_cast<unsigned long long>(kFloodLines));
        throw Failed();
    }
    return static_cast<double>(lines) / std::chrono::duration<double>(end - start).count();
}

void relay_figure(Application& application) {
    std::vector<double> relayed;
    std::vector<double> raw;
    // Alternated, so that a busy moment of the machine weighs on both.
    for (int round = 0; round < kRelayRounds; ++round) {
        raw.push_back(raw_pipe_rate(kFloodLines));
        relayed.push_back(relay_rate(application));
    }
    print_relay_figure("streamer to listener", kFloodLines, "relay to a native listener", relayed, raw);
}

// Lines per second that reach a "stream-status" listener of the page, from
// the page's `stream_start` call to its listener's "ended" report; the page
// takes the times.
double page_relay_rate(test_support::FrontEndRun& run) {
    const std::string script =
        "(async () => {"
        "  let count = 0;"
        "  let reportEnd;"
        "  const ended = new Promise((resolve) => { reportEnd = resolve; });"
        "  const unlisten = await window.__BREVIX__.event.listen('stream-status', (event) => {"
        "    if (event.payload && event.payload.type === 'ended') reportEnd(performance.now());"
        "    else count++;"
        "  });"
        "  const start = performance.now();"
        "  await window.__BREVIX__.core.invoke('stream_start', {config: " +
        flood_config(kPageFloodLines) +
        "});"
        "  const end = await ended;"
        "  await unlisten();"
        "  return {count: count, ms: end - start};"
        "})()";
    const test_support::PageDriver::Evaluation result = run.page().evaluate(script, std::chrono::minutes(5));
    if (!result.ok || result.value.value("count", 0u) != kPageFloodLines) {
        std::fprintf(stderr,
                     "the page's listener did not get every line: %s %s\nthe program %s; its output:\n%s\n",
                     result.error.c_str(), result.value.dump().c_str(),
                     run.process().running() ? "runs on" : "has ended", run.process().output().c_str());
        throw Failed();
    }
    return static_cast<double>(kPageFloodLines) / (result.value["ms"].get<double>() / 1000);
}

void page_relay_figure() {
    test_support::LocalServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the local server did not start\n");
        throw Failed();
    }
    server.routes({{"/", test_support::page_route("", "front end")}});
    std::vector<double> relayed;
    std::vector<double> raw;
    {
        test_support::FrontEndRun::Options options;
        options.program = (tests_folder() / L"page_app.exe").wstring();
        test_support::FrontEndRun run(server, options);
        if (!run.attach()) {
            std::fprintf(stderr, "no page of the program: %s\n", run.error().c_str());
            throw Failed();
        }
        for (int round = 0; round < kRelayRounds; ++round) {
            raw.push_back(raw_pipe_rate(kPageFloodLines));
            relayed.push_back(page_relay_rate(run));
        }
    }
    print_relay_figure("streamer to page listener in the browser", kPageFloodLines,
                       "relay to a page listener", relayed, raw);
}

// A bare pass over the top-level windows: what every capture list must at
// least ask of each.
std::size_t bare_window_pass() {
    struct Pass {
        std::size_t titled = 0;
    } pass;
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* pass = reinterpret_cast<Pass*>(parameter);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            wchar_t title[256];
            if (::IsWindowVisible(window) && ::GetWindowTextW(window, title, 256) > 0) ++pass->titled;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&pass));
    return pass.titled;
}

void sources_figure(Application& application) {
    Child windows(tests_folder() / L"test_windows.exe", "brevix-bench " + std::to_string(kExtraWindows));
    if (windows.read_line().empty()) {
        std::fprintf(stderr, "the window helper did not start\n");
        throw Failed();
    }
    const stream::StreamHost host = stream::make_stream_host(application.app());
    std::size_t listed = 0;
    std::vector<double> sources;
    std::vector<double> bare;
    (void)stream::stream_sources(host);  // the first call pays for loading what it uses
    for (int round = 0; round < kSourcesRounds; ++round) {
        auto start = Clock::now();
        const std::string document = stream::stream_sources(host);
        sources.push_back(seconds_since(start) * 1000);
        listed = nlohmann::json::parse(document)["windows"].size();
        start = Clock::now();
        (void)bare_window_pass();
        bare.push_back(seconds_since(start) * 1000);
    }
    Figure figure;
    figure.title = "stream_sources with " + std::to_string(kExtraWindows) + " more windows open (median of " +
                   std::to_string(kSourcesRounds) + ")";
    figure.measured_name = "stream_sources";
    figure.measured = median(sources);
    figure.anchor_name = "bare pass over the top-level windows";
    figure.anchor = median(bare);
    figure.unit = "ms";
    figure.note = std::to_string(listed) + " windows listed";
    print(figure);
}

}  // namespace
}  // namespace brevix::bench

int main() {
    try {
        brevix::bench::Application application;
        brevix::bench::relay_figure(application);
        brevix::bench::page_relay_figure();
        brevix::bench::sources_figure(application);
        return 0;
    } catch (const brevix::bench::Failed&) {
        return 1;
    }
}
