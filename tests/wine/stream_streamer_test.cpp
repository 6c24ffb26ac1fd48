#include <windows.h>
#include <winternl.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/fatal.hpp"
#include "stream/commands.hpp"
#include "stream/json_text.hpp"
#include "stream/messages.hpp"
#include "stream/streamer_process_win.hpp"
#include "stream_support.hpp"

namespace brevix::stream {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// A program folder with the test streamer as brevix-streamer.exe and a
// GStreamer installation: a private copy beside it, or one named by the root
// variable.
class StreamerTest : public ::testing::Test {
protected:
    enum class GStreamer { private_copy, system, none };

    void SetUp() override { install(GStreamer::system, true); }

    void install(GStreamer gstreamer, bool streamer) {
        std::error_code ignored;
        fs::remove_all(m_program / L"gstreamer", ignored);
        fs::remove(m_program / L"brevix-streamer.exe", ignored);
        m_root_env.reset();
        if (streamer)
            fs::copy_file(test_programs_dir() / L"test_streamer.exe", m_program / L"brevix-streamer.exe");
        switch (gstreamer) {
            case GStreamer::private_copy:
                touch(m_program / L"gstreamer" / L"bin" / L"gstreamer-1.0-0.dll");
                break;
            case GStreamer::system:
                touch(m_system / L"bin" / L"gstreamer-1.0-0.dll");
                m_root_env.emplace(L"GSTREAMER_1_0_ROOT_MSVC_X86_64", m_system.path().wstring());
                break;
            case GStreamer::none:
                m_root_env.emplace(L"GSTREAMER_1_0_ROOT_MSVC_X86_64", std::nullopt);
                break;
        }
    }

    StreamHost host() {
        return make_test_host(m_streamer, m_events, m_program.path(), m_local / L"app.local.data");
    }

    std::optional<std::string> start(const nlohmann::json& config) {
        return stream_start(host(), *m_streamer, config);
    }
    void stop() { stream_stop(host(), *m_streamer); }

    // Starts the streamer on the steps and gives its events up to "ended".
    std::vector<nlohmann::json> run(nlohmann::json steps, int exit_code = 0) {
        const auto refusal = start({{"steps", std::move(steps)}, {"exit", exit_code}});
        EXPECT_EQ(refusal, std::nullopt);
        if (refusal) return {};
        return m_events->until_ended();
    }

    // The streamer's own report of its argument and environment.
    nlohmann::json echo_of(const nlohmann::json& config) {
        EXPECT_EQ(start(config), std::nullopt);
        const auto events = m_events->until_ended();
        if (events.size() != 2) {
            ADD_FAILURE() << "expected an echo and the end";
            return {};
        }
        EXPECT_EQ(events[1], ended(0));
        return events[0]["echo"];
    }

    bool slot_filled() { return static_cast<bool>(m_streamer->lock().slot()); }

    TempDir m_program;
    TempDir m_system;
    TempDir m_local;
    std::optional<ScopedEnv> m_root_env;
    std::shared_ptr<Streamer> m_streamer = std::make_shared<Streamer>();
    std::shared_ptr<EventQueue> m_events = std::make_shared<EventQueue>();
};

nlohmann::json write(std::string text) {
    return {{"write", std::move(text)}};
}

TEST_F(StreamerTest, JsonLinesArriveInOrderThenTheExitCode) {
    const std::string long_value(20000, 'v');
    const auto events = run(
        {
            write("{\"b\":1,\"a\":{\"d\":[3,2],\"c\":null}}\n"),
            write("not json\n"),
            write("\n"),
            write(" \t \n"),
            write("\r\n"),
            write("{\"crlf\":true}\r\n"),
            write("42\n\"text\"\ntrue\nnull\n[1,\"x\"]\n"),
            write("{\"k\":1,\"k\":2}\n"),
            write("{} {}\n"),
            write("1 x\n"),
            write("{\"long\":\"" + long_value + "\"}\n"),
            write("\xEF\xBB\xBF{\"bom\":1}\n"),
            write(std::string(127, '[') + std::string(127, ']') + "\n"),
            write(std::string(128, '[') + std::string(128, ']') + "\n"),
            write("{\"split\":"),
            {{"sleep_ms", 50}},
            write("\"across writes\"}\n"),
            write("{\"last\":\"no line feed\"}"),
        },
        7);
    std::vector<std::string> texts;
    for (const auto& event : events)
        texts.push_back(compact_json(event));
    const std::vector<std::string> expected = {
        R"({"a":{"c":null,"d":[3,2]},"b":1})",
        R"({"crlf":true})",
        "42",
        R"("text")",
        "true",
        "null",
        R"([1,"x"])",
        R"({"k":2})",
        R"({"long":")" + long_value + R"("})",
        std::string(127, '[') + std::string(127, ']'),
        R"({"split":"across writes"})",
        R"({"last":"no line feed"})",
        R"({"code":7,"type":"ended"})",
    };
    EXPECT_EQ(texts, expected);
}

// A process that the test ends by its id when it goes out of scope.
class LingeringProcess {
public:
    explicit LingeringProcess(DWORD pid)
        : m_process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)), m_pid(pid) {
        if (!m_process) ADD_FAILURE() << "cannot open process " << pid << ": " << ::GetLastError();
    }
    LingeringProcess(const LingeringProcess&) = delete;
    LingeringProcess& operator=(const LingeringProcess&) = delete;
    ~LingeringProcess() {
        if (!m_process) return;
        ::TerminateProcess(m_process.get(), 1);
        if (::WaitForSingleObject(m_process.get(), 10000) != WAIT_OBJECT_0)
            ADD_FAILURE() << "process " << m_pid << " did not end within 10 s of being ended";
    }

    [[nodiscard]] bool running() const { return ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }

private:
    win32::UniqueHandle m_process;
    DWORD m_pid;
};

// The first event that differs, or nothing when both are the same.
std::optional<std::string> first_difference(const std::vector<nlohmann::json>& got,
                                            const std::vector<nlohmann::json>& expected) {
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (got[i] != expected[i])
            return "event " + std::to_string(i) + " is " + got[i].dump() + ", not " + expected[i].dump();
    }
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " events, not " + std::to_string(expected.size());
    return std::nullopt;
}

// A program the streamer started may hold the streamer's output open long
// after the streamer has exited; so may Wine's desktop process, which Wine
// starts with the standard handles of the first program that needs it.
TEST_F(StreamerTest, EndIsReportedWhileAnotherProcessHoldsTheOutput) {
    std::vector<nlohmann::json> flood_lines;
    for (int n = 0; n < 20000; ++n)
        flood_lines.push_back({{"n", n}});
    flood_lines.push_back(ended(3));
    struct Case {
        const char* name;
        nlohmann::json steps;  // after the start of the holder
        int exit_code;
        std::vector<nlohmann::json> expected;
        std::chrono::milliseconds at_least{0};
    };
    const std::vector<Case> cases = {
        {"lines, then the exit",
         {write("{\"before\":1}\n"), {{"sleep_ms", 200}}, write("{\"last\":\"no line feed\"}")},
         5,
         {{{"before", 1}}, {{"last", "no line feed"}}, ended(5)}},
        // Most of it is still in the pipe when the streamer has exited.
        {"a flood, then the exit", {{{"flood", 20000}}}, 3, flood_lines},
        {"its output closed, then the exit a second later",
         {write("{\"open\":1}\n"), {{"close_stdout", true}}, {{"sleep_ms", 1000}}},
         4,
         {{{"open", 1}}, ended(4)},
         std::chrono::milliseconds(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two minutes at most, so that a test cut short leaves it behind for
        // no longer.
        nlohmann::json steps = {{{"spawn", {{"steps", {{{"sleep_ms", 120000}}}}}}}};
        for (const auto& step : c.steps)
            steps.push_back(step);
        const auto started = Clock::now();
        ASSERT_EQ(start({{"steps", steps}, {"exit", c.exit_code}}), std::nullopt);
        const auto child = m_events->next(std::chrono::seconds(20));
        ASSERT_TRUE(child.has_value()) << "no line from the start of the holder";
        const DWORD pid = child->value("child", 0u);
        ASSERT_NE(pid, 0u) << child->dump();
        const LingeringProcess holder(pid);

        const auto events = m_events->until_ended(std::chrono::seconds(20));
        ASSERT_FALSE(events.empty()) << "the streamer's end was not reported while the holder runs";
        EXPECT_EQ(first_difference(events, c.expected), std::nullopt);
        EXPECT_GE(Clock::now() - started, c.at_least);
        EXPECT_TRUE(holder.running()) << "the holder ended early, so the output was not held";
        EXPECT_FALSE(slot_filled());
        EXPECT_EQ(run({write("{\"next\":1}\n")}, 0), (std::vector<nlohmann::json>{{{"next", 1}}, ended(0)}));
    }
}

TEST_F(StreamerTest, SilentStreamerGivesOnlyItsEnd) {
    EXPECT_EQ(run(nlohmann::json::array(), 0), std::vector<nlohmann::json>{ended(0)});
    EXPECT_EQ(run(nlohmann::json::array(), -1), std::vector<nlohmann::json>{ended(-1)});
    EXPECT_FALSE(slot_filled());
}

TEST_F(StreamerTest, InvalidUtf8EndsTheOutputButNotTheWait) {
    const auto events = run(
        {
            write("{\"before\":1}\n"),
            {{"write_hex", "7b2278223a22ff227d0a"}},
            write("{\"after\":1}\n"),
            {{"sleep_ms", 300}},
            write("{\"later\":1}\n"),
        },
        5);
    EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"before", 1}}, ended(5)}));
}

TEST_F(StreamerTest, StreamerThatClosesItsOutputIsWaitedFor) {
    const auto started = Clock::now();
    const auto events = run({write("{\"open\":1}\n"), {{"close_stdout", true}}, {{"sleep_ms", 1500}}}, 4);
    EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"open", 1}}, ended(4)}));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1500));
}

TEST_F(StreamerTest, HundredThousandLinesArriveInOrder) {
    constexpr std::uint64_t kLines = 100000;
    const auto events = run({{{"flood", kLines}}}, 0);
    ASSERT_EQ(events.size(), kLines + 1);
    for (std::uint64_t n = 0; n < kLines; ++n) {
        if (events[n] != nlohmann::json{{"n", n}}) {
            FAIL() << "line " << n << " arrived as " << events[n].dump();
        }
    }
    EXPECT_EQ(events.back(), ended(0));
}

TEST_F(StreamerTest, ConfigurationIsTheOneArgumentAsCompactJson) {
    const std::vector<nlohmann::json> configs = {
        nlohmann::json::parse(R"({"z":"two words","a":{"q":"say \"hi\"","p":"C:\\dir\\"},"t":"tab\there"})"),
        nlohmann::json::parse(R"({"path":"C:\\end\\","u":"\u00e9\u20ac\ud83c\udfa5\u001b"})"),
        "just a string",
        nullptr,
        nlohmann::json::array({1, "", "\\\""}),
    };
    for (const auto& config : configs) {
        SCOPED_TRACE(config.dump());
        const nlohmann::json echo = echo_of(config);
        ASSERT_EQ(echo["argv"].size(), 2u);
        EXPECT_EQ(echo["argv"][1], compact_json(config));
        const std::string program = (m_program / L"brevix-streamer.exe").string();
        EXPECT_TRUE(echo["command_line"].get<std::string>().starts_with("\"" + program + "\" "))
            << echo["command_line"];
    }
}

// The environment as "name=value" entries, the way a child reports it.
std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        entries.push_back(utf16_to_utf8_lossy(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('=', 1));
}

std::optional<std::string> value_in(const nlohmann::json& env, std::string_view name) {
    for (const auto& entry : env) {
        const std::string text = entry.get<std::string>();
        if (_stricmp(name_of(text).c_str(), std::string(name).c_str()) == 0)
            return text.substr(name.size() + 1);
    }
    return std::nullopt;
}

TEST_F(StreamerTest, SystemInstallationChangesOnlyPath) {
    const ScopedEnv inherited_gst(L"GST_PLUGIN_PATH_1_0", L"C:\\mine");
    const ScopedEnv path(L"PATH", L"C:\\one;C:\\two");
    const nlohmann::json env = echo_of(nullptr)["env"];

    std::vector<std::string> expected;
    for (const auto& entry : own_environment()) {
        if (_stricmp(name_of(entry).c_str(), "PATH") == 0) {
            expected.push_back(name_of(entry) + "=" + (m_system / L"bin").string() + ";C:\\one;C:\\two");
        } else {
            expected.push_back(entry);
        }
    }
    std::vector<std::string> got;
    for (const auto& entry : env)
        got.push_back(entry.get<std::string>());
    // Wine moves its own variables around in the child's block, so only the
    // entries are compared here; their order is the unit tests' business.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(StreamerTest, PathSpeltInOtherCaseIsReplacedOnce) {
    const ScopedEnv path(L"PATH", std::nullopt);
    const ScopedEnv mixed(L"Path", L"C:\\mixed");
    const nlohmann::json env = echo_of(nullptr)["env"];
    int paths = 0;
    for (const auto& entry : env)
        paths += _stricmp(name_of(entry.get<std::string>()).c_str(), "PATH") == 0;
    EXPECT_EQ(paths, 1);
    EXPECT_EQ(value_in(env, "PATH"), (m_system / L"bin").string() + ";C:\\mixed");
}

TEST_F(StreamerTest, UnsetOrBrokenPathLeavesTheBinFolderAndASemicolon) {
    for (const std::optional<std::wstring>& inherited :
         {std::optional<std::wstring>(),
          std::optional<std::wstring>(std::wstring(L"C:\\x") + wchar_t(0xD800))}) {
        SCOPED_TRACE(inherited.has_value());
        const ScopedEnv path(L"PATH", inherited);
        EXPECT_EQ(value_in(echo_of(nullptr)["env"], "PATH"), (m_system / L"bin").string() + ";");
    }
}

TEST_F(StreamerTest, PrivateCopySetsGStreamerVariablesAndCreatesTheDataFolder) {
    install(GStreamer::private_copy, true);
    const ScopedEnv inherited_gst(L"GST_PLUGIN_PATH_1_0", L"C:\\mine");
    const ScopedEnv path(L"PATH", L"C:\\one");
    const fs::path local = m_local / L"app.local.data";
    ASSERT_FALSE(fs::exists(local));

    const nlohmann::json env = echo_of(nullptr)["env"];
    const fs::path root = m_program / L"gstreamer";
    EXPECT_EQ(value_in(env, "PATH"), (root / L"bin").string() + ";C:\\one");
    EXPECT_EQ(value_in(env, "GST_REGISTRY_1_0"), (local / L"gstreamer-registry.bin").string());
    EXPECT_EQ(value_in(env, "GST_PLUGIN_SYSTEM_PATH_1_0"), (root / L"lib" / L"gstreamer-1.0").string());
    EXPECT_EQ(value_in(env, "GST_PLUGIN_PATH_1_0"), "");
    EXPECT_EQ(value_in(env, "GST_PLUGIN_SCANNER_1_0"),
              (root / L"libexec" / L"gstreamer-1.0" / L"gst-plugin-scanner.exe").string());
    EXPECT_TRUE(fs::is_directory(local));
    EXPECT_FALSE(fs::exists(local / L"gstreamer-registry.bin"));
}

TEST_F(StreamerTest, PrivateCopyWithoutDataFolderLeavesTheRegistryUnset) {
    install(GStreamer::private_copy, true);
    const ScopedEnv registry(L"GST_REGISTRY_1_0", std::nullopt);
    auto host = make_test_host(m_streamer, m_events, m_program.path(), std::nullopt);
    ASSERT_EQ(stream_start(host, *m_streamer, nullptr), std::nullopt);
    const auto events = m_events->until_ended();
    ASSERT_EQ(events.size(), 2u);
    const nlohmann::json& env = events[0]["echo"]["env"];
    EXPECT_EQ(value_in(env, "GST_REGISTRY_1_0"), std::nullopt);
    EXPECT_EQ(value_in(env, "GST_PLUGIN_PATH_1_0"), "");
}

TEST_F(StreamerTest, RefusalsComeInTheirOrder) {
    // Neither GStreamer nor the streamer.
    install(GStreamer::none, false);
    EXPECT_EQ(start(nullptr), std::string(kGStreamerNotInstalled));
    // GStreamer, but no streamer.
    install(GStreamer::system, false);
    EXPECT_EQ(start(nullptr), std::string(kStreamerMissing));
    // A folder of the streamer's name passes the test and fails to start.
    fs::create_directories(m_program / L"brevix-streamer.exe");
    const auto folder = start(nullptr);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->starts_with("Could not start the streamer: ")) << *folder;
    EXPECT_TRUE(folder->ends_with(")")) << *folder;
    EXPECT_NE(folder->find(" (os error "), std::string::npos) << *folder;
    fs::remove(m_program / L"brevix-streamer.exe");
    EXPECT_FALSE(slot_filled());

    // A stored streamer comes before everything else.
    install(GStreamer::system, true);
    ASSERT_EQ(start({{"steps", {{{"read_stop", 1}}}}, {"exit", 9}}), std::nullopt);
    install(GStreamer::none, false);
    EXPECT_EQ(start(nullptr), std::string(kAlreadyStreaming));
    stop();
    EXPECT_EQ(m_events->until_ended(), (std::vector<nlohmann::json>{{{"stdin", "73746f700a"}}, ended(9)}));
}

TEST_F(StreamerTest, StopWithoutStreamerDoesNothing) {
    stop();
    EXPECT_FALSE(m_events->next(std::chrono::milliseconds(200)).has_value());
}

TEST_F(StreamerTest, ObeyedStopReportsTheStreamersOwnCode) {
    ASSERT_EQ(start({{"steps", {{{"read_stop", 1}}, {{"sleep_ms", 200}}}}, {"exit", 3}}), std::nullopt);
    stop();
    EXPECT_EQ(start(nullptr), std::string(kAlreadyStreaming));
    EXPECT_EQ(m_events->until_ended(), (std::vector<nlohmann::json>{{{"stdin", "73746f700a"}}, ended(3)}));
    EXPECT_FALSE(slot_filled());
    // The timer comes later, finds nothing of its own and leaves the next
    // streamer alone.
    ASSERT_EQ(start({{"steps", {{{"sleep_ms", 6500}}}}, {"exit", 8}}), std::nullopt);
    EXPECT_EQ(m_events->until_ended(), std::vector<nlohmann::json>{ended(8)});
}

TEST_F(StreamerTest, TwoStopsWriteTheLineTwice) {
    ASSERT_EQ(start({{"steps", {{{"read_stop", 2}}}}, {"exit", 0}}), std::nullopt);
    stop();
    stop();
    EXPECT_EQ(m_events->until_ended(),
              (std::vector<nlohmann::json>{{{"stdin", "73746f700a73746f700a"}}, ended(0)}));
}

// The stop line is written under the lock that the stop timer needs to end
// a streamer. A streamer that never reads would in the end fill its input
// pipe; a write that waited for room would then hold that lock for good.
TEST(StreamStopLine, WritesNeverWaitForRoom) {
    auto pipe = std::make_shared<detail::Pipe>(detail::make_input_pipe().value());
    auto filled = std::make_shared<std::promise<int>>();
    auto lines = filled->get_future();
    std::thread([pipe, filled] {
        int written = 0;
        while (detail::send_stop(pipe->write.get()))
            ++written;
        filled->set_value(written);
    }).detach();
    ASSERT_EQ(lines.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a stop line waited for room";
    EXPECT_GT(lines.get(), 0);

    // Room made by a read takes the next line whole.
    char line[5];
    DWORD count = 0;
    ASSERT_TRUE(::ReadFile(pipe->read.get(), line, sizeof line, &count, nullptr));
    EXPECT_EQ(std::string_view(line, count), "stop\n");
    EXPECT_TRUE(detail::send_stop(pipe->write.get()));

    // A streamer gone: the write fails at once.
    pipe->read.reset();
    EXPECT_FALSE(detail::send_stop(pipe->write.get()));
}

TEST_F(StreamerTest, IgnoredStopEndsTheStreamerWithCodeOneAfterFiveSeconds) {
    ASSERT_EQ(start({{"steps", {write("{\"running\":1}\n"), {{"hang", true}}}}}), std::nullopt);
    ASSERT_EQ(m_events->next(), (nlohmann::json{{"running", 1}}));
    const auto stopped = Clock::now();
    stop();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(start(nullptr), std::string(kAlreadyStreaming));
    EXPECT_EQ(m_events->until_ended(), std::vector<nlohmann::json>{ended(1)});
    EXPECT_GE(Clock::now() - stopped, std::chrono::seconds(5));
}

// Handle value of an inheritable event, for the streamer to look for.
TEST_F(StreamerTest, OnlyTheStandardHandlesAreInherited) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const win32::UniqueHandle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event.get()));
    const auto events = run({{{"inherited", value}}}, 0);
    EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"inherited", false}}, ended(0)}));
}

// What the program holds: its open handles by kind, its threads and its
// streamer processes.
struct Holdings {
    std::map<std::wstring, int> handles;
    int threads = 0;
    int streamers = 0;
};

// The kind of object a handle stands for ("Process", "File", ...).
std::wstring handle_kind(HANDLE handle) {
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectTypeInformation = 2;
    alignas(8) char buffer[1024] = {};
    if (query(handle, kObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0) return L"?";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

Holdings holdings() {
    Holdings held;
    // Wine does not count handles for GetProcessHandleCount; asking every
    // handle value for its flags finds the open ones on both systems.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        const auto handle = reinterpret_cast<HANDLE>(value);
        if (::GetHandleInformation(handle, &flags) != 0) ++held.handles[handle_kind(handle)];
    }
    const win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof thread;
    for (BOOL more = ::Thread32First(snapshot.get(), &thread); more;
         more = ::Thread32Next(snapshot.get(), &thread)) {
        held.threads += thread.th32OwnerProcessID == ::GetCurrentProcessId();
    }
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof process;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &process); more;
         more = ::Process32NextW(snapshot.get(), &process)) {
        held.streamers += process.th32ParentProcessID == ::GetCurrentProcessId() &&
                          _wcsicmp(process.szExeFile, L"brevix-streamer.exe") == 0;
    }
    return held;
}

TEST_F(StreamerTest, TwoHundredStartsAndStopsLeaveNothingBehind) {
    const nlohmann::json config = {{"steps", {{{"read_stop", 1}}}}, {"exit", 6}};
    // Now and then Wine cannot start a process at all: the new process finds
    // the place of its shared user data taken ("failed to map the shared user
    // data") and dies before it runs, and CreateProcessW reports
    // ERROR_INTERNAL_ERROR. Among two hundred starts that happens on some
    // runs, so such a start is tried again, twice at most; what it left
    // behind still counts below.
    const auto start_past_wine_start_failures = [&] {
        std::optional<std::string> error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            error = start(config);
            if (!error || !error->ends_with("(os error 1359)")) break;
        }
        return error;
    };
    const auto cycle = [&] {
        ASSERT_EQ(start_past_wine_start_failures(), std::nullopt);
        stop();
        ASSERT_EQ(m_events->until_ended(),
                  (std::vector<nlohmann::json>{{{"stdin", "73746f700a"}}, ended(6)}));
    };
    // Warm up what is set up once, on first use: the framework's thread
    // watcher, which a trace starts. Then let the timer pass.
    {
        SCOPED_TRACE("warm-up");
        cycle();
    }
    std::this_thread::sleep_for(std::chrono::seconds(6));
    Holdings before = holdings();

    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        cycle();
        if (HasFatalFailure()) return;
    }
    // Every stop timer sleeps five seconds before it ends.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    Holdings after = holdings();
    // The kinds the streamer's start makes: its process and thread, and the
    // pipes and the null device. Events and semaphores come and go with the
    // threading library's locks, which make some on first contention.
    // Only growth is a leak: a worker or timer left by an earlier test may
    // have ended during the cycles and taken its handles with it.
    for (const wchar_t* kind : {L"Process", L"Thread", L"File"}) {
        SCOPED_TRACE(fs::path(kind).string());
        EXPECT_LE(after.handles[kind], before.handles[kind]);
    }
    EXPECT_LE(after.threads, before.threads);
    EXPECT_EQ(after.streamers, 0);
    EXPECT_FALSE(slot_filled());
}

TEST_F(StreamerTest, ReaderWithoutStreamerStopsOnlyItself) {
    auto host = make_test_host(m_streamer, m_events, m_program.path());
    // The start finds the state; the reader, later, does not.
    auto available = std::make_shared<std::atomic<bool>>(true);
    host.streamer = [streamer = m_streamer, available]() -> Streamer& {
        if (!*available)
            base::fatal_stop("state() called before manage() for brevix_app_lib::stream::Streamer", {});
        return *streamer;
    };
    ASSERT_EQ(stream_start(host, *m_streamer, {{"steps", {{{"read_stop", 1}}}}}), std::nullopt);
    *available = false;
    stop();
    EXPECT_EQ(m_events->next(), (nlohmann::json{{"stdin", "73746f700a"}}));
    // No end is reported and the streamer stays stored; the program goes on.
    EXPECT_FALSE(m_events->next(std::chrono::seconds(2)).has_value());
    EXPECT_TRUE(slot_filled());
    EXPECT_EQ(start(nullptr), std::string(kAlreadyStreaming));
}

TEST_F(StreamerTest, ReaderFacingAPoisonedLockStopsOnlyItself) {
    ASSERT_EQ(start({{"steps", {{{"sleep_ms", 700}}}}, {"exit", 0}}), std::nullopt);
    // A fatal stop under the lock poisons it.
    try {
        auto guard = m_streamer->lock();
        base::fatal_stop("test stop under the lock", {});
    } catch (const base::FatalStop&) {
    }
    ASSERT_TRUE(m_streamer->poisoned());
    // The streamer exits; its reader stops at the lock and reports nothing.
    EXPECT_FALSE(m_events->next(std::chrono::seconds(2)).has_value());
    EXPECT_THROW(stop(), base::FatalStop);
}

}  // namespace
}  // namespace brevix::stream
