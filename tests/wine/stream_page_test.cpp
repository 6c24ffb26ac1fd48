// Streaming as the front end sees it: a page of the local front end, shown by
// the program's own start-up routine in the real browser, asks for the
// capture sources, starts and stops the streamer, and listens for its
// "stream-status" events. The test streamer lies beside the program as
// brevix-streamer.exe; GStreamer installations are empty folders holding
// the one file the search looks for.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge_names.hpp"
#include "stream/text.hpp"
#include "stream_support.hpp"
#include "support/front_end.hpp"

namespace brevix::test_support {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using stream::testing::TempDir;
using stream::testing::touch;

const fs::path kGStreamerDll = fs::path(L"bin") / L"gstreamer-1.0-0.dll";

// Removes a file or folder, waiting for a process that has just ended to let
// go of it.
void remove_soon(const fs::path& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::error_code error;
    while (fs::remove_all(path, error) == static_cast<std::uintmax_t>(-1) || fs::exists(path)) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "cannot remove " << path.string() << ": " << error.message();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The value of a "name=value" entry in an environment as the streamer
// reports it, names compared without regard to case.
std::optional<std::string> variable(const Json& environment, std::string_view name) {
    std::optional<std::string> found;
    for (const Json& entry : environment) {
        const std::string text = entry.get<std::string>();
        const std::size_t equals = text.find('=', 1);
        if (equals == name.size() && _strnicmp(text.c_str(), std::string(name).c_str(), name.size()) == 0) {
            EXPECT_FALSE(found.has_value()) << "the environment names " << name << " twice";
            found = text.substr(equals + 1);
        }
    }
    return found;
}

std::string own_variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return stream::utf16_to_utf8_lossy(value);
}

Json ended(int code) {
    return {{"code", code}, {"type", "ended"}};
}

class StreamPageTest : public FrontEndTest {
protected:
    static void SetUpTestSuite() {
        start_server({});
        if (server_started()) server().routes({{"/", page_route("", "front end")}});
    }

    void SetUp() override {
        ASSERT_TRUE(server_started()) << "the local server did not start";
        // Only the installations the test makes may count.
        for (const fs::path& place :
             {fs::path(own_variable(L"LOCALAPPDATA")) / L"Programs\\gstreamer\\1.0\\msvc_x86_64",
              fs::path(L"C:\\Program Files\\gstreamer\\1.0\\msvc_x86_64"), m_program / L"gstreamer"}) {
            ASSERT_FALSE(fs::exists(place / kGStreamerDll))
                << "a GStreamer installation lies at " << place.string() << " already";
        }
        ASSERT_FALSE(fs::exists(m_streamer)) << "an earlier test left " << m_streamer.string();
    }

    void TearDown() override {
        // The program first: its streamer may still be running.
        m_run.reset();
        remove_soon(m_streamer);
        remove_soon(m_program / L"gstreamer");
    }

    // Starts the program, its environment naming the system installation's
    // root (empty until a test fills it), and has its page listen for
    // "stream-status".
    void start_program() {
        FrontEndRun::Options options;
        options.variables = {{L"GSTREAMER_1_0_ROOT_MSVC_X86_64", m_system.path().wstring()},
                             {L"GST_PLUGIN_PATH_1_0", L"C:\\mine"},
                             {L"BREVIX_STREAM_PAGE_MARK", L"passed on"}};
        m_run = std::make_unique<FrontEndRun>(server(), options);
        ASSERT_TRUE(m_run->attach()) << m_run->error();
        const PageDriver::Evaluation listening = page().evaluate(
            "(async () => {"
            "  window.statuses = [];"
            "  await window.__BREVIX__.event.listen('stream-status', (event) => window.statuses.push("
            "      event.event === 'stream-status' ? event.payload : {wrongEvent: event.event}));"
            "  return true;"
            "})()");
        ASSERT_TRUE(listening.ok) << listening.error << "\n" << m_run->process().output();
    }

    [[nodiscard]] const PageDriver& page() const { return m_run->page(); }

    // The page's call of a command: {"value": answer} or {"error": message}.
    Json call(const std::string& command, const std::string& arguments = "{}") {
        const PageDriver::Evaluation answer =
            page().evaluate("window.__BREVIX__.core.invoke('" + command + "', " + arguments +
                            ").then((value) => ({value: value === undefined ? 'undefined' : value}),"
                            "       (error) => ({error: error}))");
        EXPECT_TRUE(answer.ok) << answer.error << "\n" << m_run->process().output();
        return answer.value;
    }

    Json start(const std::string& config) { return call("stream_start", "{config: " + config + "}"); }

    // The statuses the page's listener got, up to and including the first
    // "ended" report, taken out of its list.
    std::vector<Json> statuses_until_ended(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const Json taken = page().wait_for(
            "(() => {"
            "  const end = window.statuses.findIndex((s) => s && s.type === 'ended');"
            "  return end < 0 ? null : window.statuses.splice(0, end + 1);"
            "})()",
            limit);
        if (!taken.is_array()) {
            ADD_FAILURE() << "no \"ended\" report reached the page; it has "
                          << page().evaluate("window.statuses").value.dump();
            return {};
        }
        return taken.get<std::vector<Json>>();
    }

    // Writes `lines` (a text as it is, any other value as its own line),
    // then waits for the stop line `stops` times.
    static std::string steps_config(const Json& lines, int stops, int exit_code) {
        Json steps = Json::array();
        for (const Json& line : lines)
            steps.push_back({{"write", line.is_string() ? line.get<std::string>() : line.dump() + "\n"}});
        if (stops > 0) steps.push_back({{"read_stop", stops}});
        return Json{{"steps", steps}, {"exit", exit_code}}.dump();
    }

    const fs::path m_program = fs::path(test_program_folder());
    const fs::path m_streamer = m_program / L"brevix-streamer.exe";
    TempDir m_system;
    std::unique_ptr<FrontEndRun> m_run;
};

const Json* find_pid(const Json& list, DWORD pid) {
    for (const Json& entry : list) {
        if (entry.value("pid", 0u) == pid) return &entry;
    }
    return nullptr;
}

TEST_F(StreamPageTest, ThePageGetsWhatCanBeCaptured) {
    stream::testing::ChildProcess windows(m_program / L"test_windows.exe", L"brevix-page-sources");
    const Json handles = Json::parse(windows.first_line());
    TempDir known;
    fs::copy_file(m_program / L"idle_process.exe", known / L"Spotify.exe");
    std::optional<stream::testing::ChildProcess> spotify(std::in_place, known / L"Spotify.exe");

    ASSERT_NO_FATAL_FAILURE(start_program());
    const DWORD self = m_run->process().pid();

    // No installation anywhere yet.
    Json answer = call("stream_sources", "{ignored: true}");
    ASSERT_TRUE(answer.contains("value")) << answer.dump();
    EXPECT_EQ(answer["value"]["gstreamer"], false);

    touch(m_system / kGStreamerDll);
    answer = call("stream_sources");
    ASSERT_TRUE(answer.contains("value")) << answer.dump();
    const Json& sources = answer["value"];
    EXPECT_EQ(sources["gstreamer"], true);
    EXPECT_EQ(sources["selfPid"], self);

    for (const char* name :
         {"visible", "special", "minimized", "program_manager_blank", "program_manager_case"}) {
        SCOPED_TRACE(name);
        const Json* window = nullptr;
        for (const Json& candidate : sources["windows"]) {
            if (candidate["hwnd"] == handles[name]) window = &candidate;
        }
        ASSERT_NE(window, nullptr) << sources["windows"].dump();
        EXPECT_EQ((*window)["pid"], windows.pid());
        EXPECT_EQ((*window)["appPid"], windows.pid());
        EXPECT_EQ((*window)["exe"], "test_windows.exe");
        EXPECT_EQ((*window)["minimized"], std::string(name) == "minimized");
    }
    for (const char* name : {"tool", "owned", "hidden", "untitled", "program_manager"}) {
        SCOPED_TRACE(name);
        for (const Json& window : sources["windows"])
            EXPECT_NE(window["hwnd"], handles[name]);
    }
    // Window `main` and the rest of the program's own are never offered.
    for (const Json& window : sources["windows"])
        EXPECT_NE(window["pid"], self) << window.dump();
    EXPECT_EQ(find_pid(sources["apps"], self), nullptr);

    ASSERT_FALSE(sources["monitors"].empty());
    EXPECT_EQ(sources["monitors"][0]["primary"], true);
    for (std::size_t i = 1; i < sources["monitors"].size(); ++i)
        EXPECT_EQ(sources["monitors"][i]["primary"], false);

    const Json* helper = find_pid(sources["apps"], windows.pid());
    ASSERT_NE(helper, nullptr) << sources["apps"].dump();
    EXPECT_EQ((*helper)["exe"], "test_windows.exe");
    const Json* known_app = find_pid(sources["apps"], spotify->pid());
    ASSERT_NE(known_app, nullptr) << sources["apps"].dump();
    EXPECT_EQ((*known_app)["exe"], "Spotify.exe");

    // The copy must have ended before its folder goes.
    spotify.reset();
}

TEST_F(StreamPageTest, TheStreamerGetsTheConfigurationAndTheGStreamerEnvironment) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    touch(m_system / kGStreamerDll);
    fs::copy_file(m_program / L"test_streamer.exe", m_streamer);
    const std::string inherited_path = own_variable(L"PATH");

    // The page's object in its own key order; the streamer gets it sorted
    // and compact as its one argument.
    EXPECT_EQ(start(R"js({zeta: 'two words', '\u00e9': 'tab\there', alpha: {q: 'say "hi"', p: 'C:\\dir\\'},
                          mid: [3, 'x', null], Upper: true})js"),
              (Json{{"value", nullptr}}));
    std::vector<Json> statuses = statuses_until_ended();
    ASSERT_EQ(statuses.size(), 2u) << Json(statuses).dump();
    EXPECT_EQ(statuses[1], ended(0));
    const Json& system_echo = statuses[0]["echo"];
    ASSERT_EQ(system_echo["argv"].size(), 2u) << system_echo.dump();
    EXPECT_EQ(
        system_echo["argv"][1],
        R"({"Upper":true,"alpha":{"p":"C:\\dir\\","q":"say \"hi\""},"mid":[3,"x",null],"zeta":"two words",)"
        "\"\xC3\xA9\":\"tab\\there\"}");
    // A system installation changes PATH alone.
    const Json& system_env = system_echo["env"];
    EXPECT_EQ(variable(system_env, "PATH"), (m_system / L"bin").string() + ";" + inherited_path);
    EXPECT_EQ(variable(system_env, "GST_PLUGIN_PATH_1_0"), "C:\\mine");
    EXPECT_EQ(variable(system_env, "BREVIX_STREAM_PAGE_MARK"), "passed on");
    for (const char* name : {"GST_REGISTRY_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER_1_0"})
        EXPECT_EQ(variable(system_env, name), std::nullopt) << name;

    // The private copy beside the program comes first and brings its own
    // plug-in settings and a registry in the program's local-data folder.
    const fs::path root = m_program / L"gstreamer";
    touch(root / kGStreamerDll);
    EXPECT_EQ(start("'just a string'"), (Json{{"value", nullptr}}));
    statuses = statuses_until_ended();
    ASSERT_EQ(statuses.size(), 2u) << Json(statuses).dump();
    EXPECT_EQ(statuses[1], ended(0));
    const Json& private_echo = statuses[0]["echo"];
    EXPECT_EQ(private_echo["argv"][1], "\"just a string\"");
    const Json& private_env = private_echo["env"];
    EXPECT_EQ(variable(private_env, "PATH"), (root / L"bin").string() + ";" + inherited_path);
    EXPECT_EQ(variable(private_env, "GST_PLUGIN_SYSTEM_PATH_1_0"),
              (root / L"lib" / L"gstreamer-1.0").string());
    EXPECT_EQ(variable(private_env, "GST_PLUGIN_PATH_1_0"), "");
    EXPECT_EQ(variable(private_env, "GST_PLUGIN_SCANNER_1_0"),
              (root / L"libexec" / L"gstreamer-1.0" / L"gst-plugin-scanner.exe").string());
    EXPECT_EQ(variable(private_env, "GST_REGISTRY_1_0"),
              (web_view_data_folder().parent_path() / L"gstreamer-registry.bin").string());
    EXPECT_EQ(variable(private_env, "BREVIX_STREAM_PAGE_MARK"), "passed on");
}

TEST_F(StreamPageTest, StatusLinesStopsAndRefusalsReachThePage) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    touch(m_system / kGStreamerDll);
    fs::copy_file(m_program / L"test_streamer.exe", m_streamer);

    // Every JSON line in order, then the streamer's exit code. A key
    // "__proto__" stays an ordinary member of its object.
    const std::string proto_line = R"({"__proto__":{"x":1},"a":2})";
    EXPECT_EQ(
        start(steps_config(Json::array({Json{{"state", "live"}, {"fps", 30}}, "not json\n", Json{{"n", 2}},
                                        "  [1, \"two\"]  \n", "\"text\"\n", proto_line + "\n"}),
                           0, 7)),
        (Json{{"value", nullptr}}));
    EXPECT_EQ(statuses_until_ended(), (std::vector<Json>{{{"fps", 30}, {"state", "live"}},
                                                         {{"n", 2}},
                                                         Json::array({1, "two"}),
                                                         "text",
                                                         Json::parse(proto_line),
                                                         ended(7)}));

    // A streamer that obeys the stop ends with its own code; until its output
    // has ended it is still stored, and a start comes before every search.
    EXPECT_EQ(start(steps_config(Json::array({Json{{"running", 1}}}), 1, 3)), (Json{{"value", nullptr}}));
    ASSERT_TRUE(page().wait_for("window.statuses.length > 0").is_boolean()) << m_run->process().output();
    remove_soon(m_system / kGStreamerDll);
    EXPECT_EQ(start("null"), (Json{{"error", "Already streaming."}}));
    EXPECT_EQ(call("stream_stop"), (Json{{"value", nullptr}}));
    EXPECT_EQ(statuses_until_ended(),
              (std::vector<Json>{{{"running", 1}}, {{"stdin", "73746f700a"}}, ended(3)}));

    // One that ignores it is ended five seconds later with code 1.
    touch(m_system / kGStreamerDll);
    EXPECT_EQ(start(Json{{"steps", {{{"write", "{\"running\":2}\n"}}, {{"hang", true}}}}}.dump()),
              (Json{{"value", nullptr}}));
    ASSERT_TRUE(page().wait_for("window.statuses.length > 0").is_boolean()) << m_run->process().output();
    // The start follows the stop at once, well inside the five seconds.
    const auto stopped = Clock::now();
    const PageDriver::Evaluation stop_then_start = page().evaluate(
        "(async () => {"
        "  const stopped = await window.__BREVIX__.core.invoke('stream_stop');"
        "  try {"
        "    await window.__BREVIX__.core.invoke('stream_start', {config: null});"
        "    return {stopped: stopped, started: true};"
        "  } catch (error) {"
        "    return {stopped: stopped, refused: error};"
        "  }"
        "})()");
    EXPECT_EQ(stop_then_start.value, (Json{{"stopped", nullptr}, {"refused", "Already streaming."}}))
        << stop_then_start.error;
    EXPECT_EQ(statuses_until_ended(), (std::vector<Json>{{{"running", 2}}, ended(1)}));
    EXPECT_GE(Clock::now() - stopped, std::chrono::seconds(5));

    // Without GStreamer nothing else is looked at; then the streamer itself.
    remove_soon(m_streamer);
    remove_soon(m_system / kGStreamerDll);
    EXPECT_EQ(start("null"), (Json{{"error", "GStreamer is not installed."}}));
    touch(m_system / kGStreamerDll);
    EXPECT_EQ(start("null"), (Json{{"error", "brevix-streamer.exe is missing."}}));
    EXPECT_EQ(page().evaluate("window.statuses").value, Json::array());
}

TEST_F(StreamPageTest, AConfigurationNestedPast127LevelsNeverReachesTheStreamer) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    touch(m_system / kGStreamerDll);
    fs::copy_file(m_program / L"test_streamer.exe", m_streamer);
    const Json refused = {{"error",
                           "invalid args `config` for command `stream_start`: the value nests arrays and "
                           "objects more than 127 levels deep"}};
    // `nested(n)` is n arrays, one inside the other. A hundred thousand
    // levels are past what the page's own JSON.stringify can write, so the
    // page splices them into the call's JSON text in its place: what the
    // native side gets is the same as from a page that writes the request
    // itself.
    const PageDriver::Evaluation helpers = page().evaluate(R"js((() => {
      window.nested = (levels) => {
        let value = [];
        for (let i = 1; i < levels; i++) value = [value];
        return value;
      };
      window.startDeep = async (levels) => {
        const deep = '['.repeat(levels) + ']'.repeat(levels);
        const realStringify = JSON.stringify;
        JSON.stringify = function (...args) {
          return realStringify.apply(this, args).split('"@deep@"').join(deep);
        };
        try {
          return {value: await window.__BREVIX__.core.invoke('stream_start', {config: '@deep@'})};
        } catch (error) {
          return {error: error};
        } finally {
          JSON.stringify = realStringify;
        }
      };
      return true;
    })())js");
    ASSERT_TRUE(helpers.ok) << helpers.error;

    for (const bool by_message : {false, true}) {
        SCOPED_TRACE(by_message ? "message path" : "protocol path");
        if (by_message) {
            // A fetch of the protocol that fails sends the page to the message
            // channel for good; the wrapper then counts the fetches that would
            // show a call going the other way.
            const PageDriver::Evaluation switched = page().evaluate(R"js((async () => {
              const realFetch = window.fetch;
              let refuse = true;
              window.protocolFetches = 0;
              window.fetch = function (url, init) {
                if (String(url).startsWith('http://ipc.localhost/')) {
                  window.protocolFetches++;
                  if (refuse) {
                    refuse = false;
                    return Promise.reject(new TypeError('the protocol is blocked'));
                  }
                }
                return realFetch.call(this, url, init);
              };
              const echoed = await window.__BREVIX__.core.invoke('test_echo', {fellBack: true});
              window.protocolFetches = 0;
              return echoed;
            })())js");
            ASSERT_TRUE(switched.ok) << switched.error << "\n" << m_run->process().output();
            ASSERT_EQ(switched.value, (Json{{"fellBack", true}}));
        }

        EXPECT_EQ(start("nested(127)"), (Json{{"value", nullptr}}));
        std::vector<Json> statuses = statuses_until_ended();
        ASSERT_EQ(statuses.size(), 2u) << Json(statuses).dump();
        EXPECT_EQ(statuses[0]["echo"]["argv"][1], std::string(127, '[') + std::string(127, ']'));
        EXPECT_EQ(statuses[1], ended(0));

        EXPECT_EQ(start("nested(128)"), refused);
        const PageDriver::Evaluation deepest = page().evaluate("window.startDeep(100000)");
        ASSERT_TRUE(deepest.ok) << deepest.error << "\n" << m_run->process().output();
        EXPECT_EQ(deepest.value, refused);

        if (by_message) {
            // The key is checked first: without it even a call that nests too
            // deep gets no answer, not even its refusal.
            const std::string rest = Json("},\"options\":{},\"" + std::string(shell::k_invoke_key_field) +
                                          "\":\"wrong-deep-key\"}")
                                         .dump();
            const PageDriver::Evaluation sent = page().evaluate(R"js((() => {
              window.wrongKey = 'pending';
              const bridge = window.__BREVIX_INTERNALS__;
              const answered = () => { window.wrongKey = 'answered'; };
              window.ipc.postMessage('{"cmd":"stream_start","callback":' + bridge.transformCallback(answered, true) +
                ',"error":' + bridge.transformCallback(answered, true) + ',"payload":{"config":' +
                '['.repeat(100000) + ']'.repeat(100000) + )js" + rest +
                                                                R"js();
              return true;
            })())js");
            ASSERT_TRUE(sent.ok) << sent.error;
            EXPECT_TRUE(m_run->process().wait_until([](const std::vector<std::string>& lines) {
                return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.ends_with(" but received wrong-deep-key");
                });
            })) << m_run->process().output();
        }

        // Neither refused call started a streamer: the next start's is the
        // only one that reports. Calls are handled in their order, so by its
        // answer a dropped call has had every chance to answer.
        EXPECT_EQ(start("'after'"), (Json{{"value", nullptr}}));
        statuses = statuses_until_ended();
        ASSERT_EQ(statuses.size(), 2u) << Json(statuses).dump();
        EXPECT_EQ(statuses[0]["echo"]["argv"][1], "\"after\"");
        EXPECT_EQ(statuses[1], ended(0));
        if (by_message) {
            EXPECT_EQ(page().evaluate("window.protocolFetches").value, 0);
            EXPECT_EQ(page().evaluate("window.wrongKey").value, "pending");
        }
    }
}

TEST_F(StreamPageTest, AHundredThousandLinesReachThePageListenerInOrder) {
    constexpr int kLines = 100000;
    ASSERT_NO_FATAL_FAILURE(start_program());
    touch(m_system / kGStreamerDll);
    fs::copy_file(m_program / L"test_streamer.exe", m_streamer);

    // The page checks each line as it comes: the next number, nothing else.
    const PageDriver::Evaluation listening = page().evaluate(
        "(async () => {"
        "  window.flood = {next: 0, wrong: null, ended: null, after: null};"
        "  await window.__BREVIX__.event.listen('stream-status', (event) => {"
        "    const flood = window.flood;"
        "    const payload = event.payload;"
        "    if (payload && payload.type === 'ended') {"
        "      if (flood.ended === null) { flood.ended = payload; flood.after = flood.next; }"
        "    } else if (flood.wrong === null && flood.ended === null && payload && payload.n === flood.next"
        "               && Object.keys(payload).length === 1) {"
        "      flood.next++;"
        "    } else if (flood.wrong === null) {"
        "      flood.wrong = {expected: flood.next, got: payload, afterEnd: flood.ended !== null};"
        "    }"
        "  });"
        "  return true;"
        "})()");
    ASSERT_TRUE(listening.ok) << listening.error;
    EXPECT_EQ(start(Json{{"steps", {{{"flood", kLines}}}}, {"exit", 0}}.dump()), (Json{{"value", nullptr}}));

    // Waits for as long as lines keep coming. A page busy with them can be
    // slow to answer a look at its count, so only a minute in which no new
    // line is seen to arrive ends the wait.
    Json flood;
    std::string unanswered;  // why the last look at the page showed no count
    int last = -1;
    auto progress = Clock::now();
    while (Clock::now() - progress < std::chrono::seconds(60)) {
        const PageDriver::Evaluation seen = page().evaluate("window.flood", std::chrono::seconds(20));
        if (seen.ok && seen.value.is_object()) {
            flood = seen.value;
            unanswered.clear();
            if (!flood["ended"].is_null() || !flood["wrong"].is_null()) break;
            if (const int next = flood.value("next", 0); next != last) {
                last = next;
                progress = Clock::now();
            }
        } else {
            unanswered = seen.ok ? "window.flood is " + seen.value.dump() : seen.error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(flood.is_object()) << "the page never showed its count of lines: " << unanswered;
    EXPECT_EQ(flood["wrong"], nullptr) << flood.dump();
    EXPECT_EQ(flood["next"], kLines) << flood.dump() << " " << unanswered;
    EXPECT_EQ(flood["ended"], ended(0)) << flood.dump() << " " << unanswered;
    EXPECT_EQ(flood["after"], kLines) << flood.dump();
}

// The stand-in front end (demo/site) on the program: what its stream state
// reads when the streamer's end reaches the page before the answer of the
// call that concerns it. The page holds such an answer back until an
// "ended" line has come after its call was made, which forces the order that
// a loaded machine makes now and then.
class FrontEndStreamStateTest : public StreamPageTest {
protected:
    static void SetUpTestSuite() { start_server({.site = std::string(BREVIX_SOURCE_DIR) + "/demo/site"}); }

    // Opens the front end with `streamer` as the program's streamer.
    void open_front_end(const fs::path& streamer) {
        touch(m_system / kGStreamerDll);
        fs::copy_file(streamer, m_streamer);
        FrontEndRun::Options options;
        options.variables = {{L"GSTREAMER_1_0_ROOT_MSVC_X86_64", m_system.path().wstring()}};
        m_run = std::make_unique<FrontEndRun>(server(), options);
        ASSERT_TRUE(m_run->attach()) << m_run->error();
        ASSERT_EQ(page().wait_for("document.body.dataset.ready === 'true'"), true)
            << "the front end never got ready\n"
            << m_run->process().output();
        const PageDriver::Evaluation holding = page().evaluate(R"js((async () => {
          let ends = 0;
          const waiting = [];
          await window.__BREVIX__.event.listen('stream-status', (event) => {
            if (event.payload.type !== 'ended') return;
            ends += 1;
            waiting.splice(0).forEach((release) => release());
          });
          window.holdAnswerOf = null;
          window.answeredAfterTheEnd = [];
          const realFetch = window.fetch;
          window.fetch = async function (url, init) {
            const endsBefore = ends;
            const response = await realFetch.call(this, url, init);
            const command = window.holdAnswerOf;
            if (command !== null && String(url) === 'http://ipc.localhost/' + command) {
              if (ends === endsBefore) await new Promise((release) => waiting.push(release));
              window.answeredAfterTheEnd.push(command);
            }
            return response;
          };
          return true;
        })())js");
        ASSERT_TRUE(holding.ok) << holding.error << "\n" << m_run->process().output();
    }

    // Runs the front end's own handler of a button (`start`, `stop`) to its
    // end and reads the stream state beside the buttons.
    std::string state_after(const std::string& handler) {
        const PageDriver::Evaluation state =
            page().evaluate("(async () => { await " + handler +
                            "(); return document.getElementById('stream-state').textContent; })()");
        EXPECT_TRUE(state.ok) << handler << ": " << state.error << "\n" << m_run->process().output();
        return state.value.is_string() ? state.value.get<std::string>() : state.value.dump();
    }

    [[nodiscard]] Json last_status_line() const {
        return page()
            .evaluate("JSON.parse(document.querySelector('#status li:last-child').textContent)")
            .value;
    }
};

TEST_F(FrontEndStreamStateTest, AStreamThatEndsBeforeTheAnswerToStopReadsEnded) {
    // The stand-in streamer runs until it reads the stop line.
    ASSERT_NO_FATAL_FAILURE(open_front_end(m_program / L".." / L"brevix-streamer.exe"));
    EXPECT_EQ(state_after("start"), "streaming");
    // An answer with no end before it still shows.
    EXPECT_EQ(state_after("start"), "Already streaming.");

    ASSERT_TRUE(page().evaluate("window.holdAnswerOf = 'stream_stop'").ok);
    EXPECT_EQ(state_after("stop"), "ended (0)");
    EXPECT_EQ(page().evaluate("window.answeredAfterTheEnd").value, Json::array({"stream_stop"}));
    EXPECT_EQ(last_status_line(), ended(0));
}

TEST_F(FrontEndStreamStateTest, AStreamerThatEndsBeforeTheAnswerToStartReadsEnded) {
    // Given the front end's configuration, the test streamer writes one line
    // and exits at once.
    ASSERT_NO_FATAL_FAILURE(open_front_end(m_program / L"test_streamer.exe"));
    ASSERT_TRUE(page().evaluate("window.holdAnswerOf = 'stream_start'").ok);
    EXPECT_EQ(state_after("start"), "ended (0)");
    EXPECT_EQ(page().evaluate("window.answeredAfterTheEnd").value, Json::array({"stream_start"}));
    EXPECT_EQ(last_status_line(), ended(0));
}

}  // namespace
}  // namespace brevix::test_support
