// The updater facility over real HTTPS: WinHTTP against a local server with
// its own test CA, progress messages through the page channel, and installers
// started with ShellExecuteW.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/script_literal.hpp"
#include "../support/zip_writer.hpp"
#include "context/application_config.hpp"
#include "shell/app.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/facilities/updater_check.hpp"
#include "shell/win_text.hpp"
#include "support/child_process.hpp"
#include "support/front_end.hpp"
#include "support/host_program.hpp"
#include "support/local_server.hpp"
#include "support/notification_area.hpp"
#include "support/recording_web_view.hpp"

namespace brevix::shell::facilities {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Folder of test data given at build time; sign() reads the minisign secret keys from its
// "updater" subfolder, and settings() reads the public key the updater checks signatures against
// from the same place.
const std::string kTestData = BREVIX_TEST_DATA;

using test_support::make_zip;
using test_support::read_file;
using test_support::windows_path;
using test_support::write_file;

// Standard Base64 with "=" padding: each group of up to three bytes becomes four characters, so
// the output is always a multiple of four long and an empty input gives an empty string. Example:
// "Ma" packs to 0x4D6100, whose six-bit groups 19, 22 and 4 give "TWE", and the missing third byte
// turns the last character into "=", giving "TWE=".
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        // The cast to unsigned char keeps bytes above 127 from sign-extending into the high bits
        // before the first byte is shifted to bits 16 to 23.
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // The third and fourth characters only carry data when the group had a second or third
        // byte; otherwise they are the padding "=".
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// --- The local update server (tests/support/updater_server.py) ---

class Server : public test_support::LocalServer {
public:
    // Signs the file in the server's folder with the real minisign and a
    // test key; the text of the signature file.
    [[nodiscard]] std::string sign(const std::string& name, const std::string& trusted_comment,
                                   const std::string& key = "test") const {
        // The signature goes beside the file as "<name>.minisig". Any earlier one is deleted
        // first, so the wait below can only see text that this call's minisign writes, never a
        // complete file left by a previous signing.
        const std::string signature = unix_path(name + ".minisig");
        ::DeleteFileW(windows_path(signature).c_str());
        // minisign runs as a host program: -S signs, -s names the secret key of `key`, -m the
        // file, -x the signature output and -t the trusted comment. The comment is put in double
        // quotes so a comment holding a tab stays one argument.
        test_support::start_host_program(widen("Z:\\usr\\bin\\minisign -S -s " + kTestData + "/updater/" +
                                               key + ".key -m " + unix_path(name) + " -x " + signature +
                                               " -t \"" + trusted_comment + "\""));
        // The started program may still be writing when its handle reports
        // the end: a complete signature file has four lines.
        std::string text;
        // At most 200 reads 50 ms apart, about ten seconds; if four lines never appear, whatever
        // text was last read is returned, which may be empty or partial.
        for (int i = 0; i < 200; ++i) {
            text = read_file(windows_path(signature));
            if (std::count(text.begin(), text.end(), '\n') >= 4) break;
            std::this_thread::sleep_for(50ms);
        }
        // The caller gets the whole signature file's text, not Base64; manifests need it passed
        // through base64() first.
        return text;
    }
};

// One update server for the whole test program, made by the first suite that finds none and never
// freed; it stays null when start() fails, so every test's SetUp then fails with its message and
// the next suite tries again.
Server* g_server = nullptr;

// Starting is left to the suites' SetUpTestSuite; this environment only stops the server once,
// after all tests have run.
class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {}
    void TearDown() override {
        if (g_server != nullptr) g_server->stop();
    }
};
// Registering at namespace scope runs before main starts the tests; Google Test takes ownership of
// the environment, and the variable exists only so the call is made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// --- An application with one window whose page records what it is sent ---

using test_support::RecordingWebView;

// A window with no native side: only its label, its recording page and its close matter to the
// application under test; every other request succeeds at once.
class TestWindow final : public Window {
public:
    TestWindow(std::string label, WindowCallbacks callbacks, std::shared_ptr<RecordingWebView> view)
        : m_label(std::move(label)), m_callbacks(std::move(callbacks)), m_view(std::move(view)) {}
    const std::string& label() const override { return m_label; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    void show() override {}
    // close() reports Destroyed once; a second close is ignored, so the application never hears of
    // the same window ending twice.
    void close() override {
        if (m_closed) return;
        m_closed = true;
        m_callbacks.on_event(WindowEvent::Destroyed);
    }
    webview::WebView* web_view() override { return m_view.get(); }
    // No native handle exists, so anything in the application that needs one gets null.
    void* native_handle() const override { return nullptr; }

private:
    std::string m_label;
    WindowCallbacks m_callbacks;
    std::shared_ptr<RecordingWebView> m_view;
    bool m_closed = false;
};

// A command's result as the tests read it: `ok` says which way it went, and `value` holds either
// the parsed success JSON or the failure's text as a JSON string.
struct Answer {
    bool ok = false;
    Json value;  // the success value, or the failure's text
};

// One run of the application: the body runs on its own thread while the
// event loop runs on this one, and calls the facility as the bridge would.
class Session {
public:
    // The facility pointer is owned by the application built in run(), so a Session is valid only
    // inside the body that run() passes it to.
    Session(AppHandle app, UpdaterFacility* facility) : m_app(std::move(app)), m_facility(facility) {}

    // Sends one command the way the bridge would, from the window "main", and blocks until the
    // facility's responder fulfils the promise. The promise is shared with the responder, so an
    // answer that comes after this call stopped waiting still has an object to land in.
    Answer call(const std::string& command, const Json& arguments) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        std::future<CommandAnswer> future = promise->get_future();
        CommandRequest request(
            command, arguments, {}, "main", "main", m_app,
            CommandResponder([promise](CommandAnswer answer) { promise->set_value(answer); }));
        // A false return means the facility does not take this command, so no answer would ever
        // come and waiting would only run into the time limit.
        if (!m_facility->handle(command, request)) return {false, "not handled"};
        // Two minutes covers the slow cases (delayed servers, host programs); past that the call
        // reports "no answer" instead of hanging the test.
        if (future.wait_for(120s) != std::future_status::ready) return {false, "no answer"};
        const CommandAnswer answer = future.get();
        // A failure comes back as its text; a success arrives as JSON text and is parsed here, so
        // a check with nothing newer gives a null value.
        if (answer.kind == CommandAnswer::Kind::Error) return {false, answer.error};
        return {true, Json::parse(answer.json_text)};
    }

    // A check with `check_arguments`, then `command` with `arguments` and the
    // id of the update it offered; the check's own failure when it fails.
    Answer on_offer(const std::string& command, Json arguments,
                    const Json& check_arguments = Json::object()) {
        const Answer offer = call("check", check_arguments);
        if (!offer.ok) return offer;
        // The check's answer carries "rid", the id of the offered update, which download and
        // install commands must name; it is copied into the caller's arguments before the second
        // call.
        arguments["rid"] = offer.value["rid"];
        return call(command, arguments);
    }

private:
    AppHandle m_app;
    UpdaterFacility* m_facility;
};

// Fixture for the updater over the local HTTPS server: each test sets routes, runs one or more
// short applications with run(), then reads the server's request log and the recording page.
class UpdaterWine : public ::testing::Test {
protected:
    // The server is shared across suites; a suite only makes one when none started earlier.
    static void SetUpTestSuite() {
        if (g_server == nullptr) {
            auto* server = new Server;
            if (server->start()) g_server = server;
        }
    }

    // Each test starts from an empty request log and an empty route table, so neither earlier
    // requests nor routes of another test can answer or be counted.
    void SetUp() override {
        ASSERT_NE(g_server, nullptr) << "the update server did not start";
        server().clear_requests();
        server().routes(Json::object());
    }

    static Server& server() { return *g_server; }

    // The test CA is not in the system's trust store, so the certificates
    // count as invalid unless `strict` is false; host names are checked
    // either way.
    Json settings(const std::vector<std::string>& endpoints, bool strict = false) const {
        // The updater section every test starts from: the given endpoints, the test public key in
        // Base64 of the key file's whole text, and passive install mode, whose "/P" shows in the
        // installer command lines below.
        Json section{{"endpoints", endpoints},
                     {"pubkey", base64(read_file(windows_path(kTestData + "/updater/test.pub")))},
                     {"windows", {{"installMode", "passive"}}}};
        // Only strict settings leave the flag out, so a strict run refuses the test CA's
        // certificates.
        if (!strict) section["dangerousAcceptInvalidCerts"] = true;
        return section;
    }

    // Builds the application with the updater set up from `section`, runs
    // its loop and `body` beside it; the build's failure text when it fails.
    std::optional<std::string> run(const Json& section, const std::function<void(Session&)>& body) {
        // A new facility is made from m_options on every run, so a test that changes m_options
        // before calling run() changes that run's facility; the raw pointer stays usable while the
        // builder, and later the app, owns it.
        auto owned = std::make_unique<UpdaterFacility>(m_options);
        UpdaterFacility* facility = owned.get();
        AppBuilder builder{std::string("0123456789abcdefghij")};
        builder.facility(std::move(owned));
        Platform platform;
        // Every window the application asks for is a TestWindow over the fixture's single
        // recording page, so scripts of every run in one test pile up in the same view; the
        // download tests use a new channel id per case to tell them apart.
        platform.make_window = [this](const WindowSpec& spec,
                                      WindowCallbacks callbacks) -> Result<std::shared_ptr<Window>> {
            return std::shared_ptr<Window>(
                std::make_shared<TestWindow>(spec.definition.label, std::move(callbacks), m_view));
        };
        // The window's page is the recording one; no browser, no data folder.
        platform.create_web_views = false;
        builder.platform(std::move(platform));
        // Declared outside the setup callback so run() can join the thread after the event loop
        // returns.
        std::thread worker;
        // The setup callback only starts the body's thread and returns, so the event loop can
        // start on this thread; the body's commands block on answers that the loop delivers.
        builder.setup([&](const AppHandle& app) -> Result<void> {
            // The thread captures run()'s locals and the body by reference and the app handle by
            // copy; all of them outlive it because run() joins the thread before returning.
            worker = std::thread([&, app] {
                // Nothing may escape the thread: a failed step shows in what
                // the body recorded.
                try {
                    Session session(app, facility);
                    body(session);
                } catch (const std::exception& error) {
                    m_body_error = error.what();
                }
                // exit is reached after a normal end and after an exception alike, so the event
                // loop below always ends instead of waiting forever.
                app.exit(0);
            });
            return {};
        });
        // The updater reads its section from "updater" of the facilities' configuration, and the
        // package version 0.2.2 is the running version that templates fill in and that offers are
        // compared against.
        context::ApplicationContext context;
        context.configuration.identifier = "example.brevix.updater-test";
        context.configuration.build.front_end_location = *base::parse_url("https://meet.brevix.example/");
        context.configuration.application.window_definitions = {context::main_window_definition()};
        context.configuration.facilities["updater"] = section;
        context.package_information.app_name = "Brevix";
        context.package_information.app_version = base::parse_version("0.2.2").value();
        Result<std::unique_ptr<App>> app = std::move(builder).build(std::move(context));
        // A build failure, such as a refused updater section, comes back as its text before any
        // loop runs; tests wrap run() in ASSERT_FALSE when they expect the build to succeed.
        if (!app) return app.error();
        app.value()->run();
        // Only a started worker is joined; the guard covers a build that returned without running
        // the setup callback.
        if (worker.joinable()) worker.join();
        // A failure inside the body fails the test here, and the text is cleared so the next run
        // of the same test starts clean.
        EXPECT_EQ(m_body_error, "");
        m_body_error.clear();
        return std::nullopt;
    }

    // The texts of the page channel's messages with the id, in index order,
    // and whether its end came.
    std::vector<std::string> channel_texts(std::uint32_t id, bool* ended = nullptr) {
        // Messages are keyed by their index, so the result comes out in index order whatever order
        // the scripts were run in, and a later script with the same index replaces an earlier one.
        std::map<int, std::string> messages;
        const std::regex message(R"(runCallback\()" + std::to_string(id) +
                                 R"(, \{ message: (.*), index: (\d+) \}\)$)");
        // The end marker has its own pattern; for example "runCallback(7001, { end: true, index: 5
        // })" sets *ended for channel 7001 and adds no message.
        const std::regex end(R"(runCallback\()" + std::to_string(id) + R"(, \{ end: true, index: \d+ \}\))");
        // scripts() copies the list under the view's lock, so this can run while the download's
        // worker is still adding scripts.
        for (const std::string& script : m_view->scripts()) {
            std::smatch match;
            // The message pattern is anchored at the end of the script, and its greedy first group
            // takes everything up to the last ", index: N })"; the captured literal is turned into
            // the message's JSON text by json_text_of.
            if (std::regex_search(script, match, message)) {
                messages[std::stoi(match[2])] = test_support::json_text_of(match[1].str());
            } else if (ended != nullptr && std::regex_search(script, end)) {
                *ended = true;
            }
        }
        // Gaps in the indexes do not show: only the texts are returned, in ascending index order.
        std::vector<std::string> ordered;
        for (auto& [index, text] : messages)
            ordered.push_back(std::move(text));
        return ordered;
    }
    // The same texts parsed as JSON; a text that is not JSON throws out of the test.
    std::vector<Json> channel_messages(std::uint32_t id, bool* ended = nullptr) {
        std::vector<Json> parsed;
        for (const std::string& text : channel_texts(id, ended))
            parsed.push_back(Json::parse(text));
        return parsed;
    }

    // The program the updater reports as running and the arguments it would restart it with; the
    // first argument is the program itself, which the installer tests expect to be left out of
    // "/ARGS".
    static UpdaterFacility::Options default_options() {
        UpdaterFacility::Options options;
        options.program_path =
            Result<std::filesystem::path>(std::filesystem::path("C:\\Program Files\\Brevix\\brevix.exe"));
        options.program_arguments = std::vector<std::string>{"C:\\Program Files\\Brevix\\brevix.exe"};
        return options;
    }

    // Google Test builds a new fixture for each test, so a test that changes these options or the
    // view affects only its own runs.
    UpdaterFacility::Options m_options = default_options();
    std::shared_ptr<RecordingWebView> m_view = std::make_shared<RecordingWebView>();
    std::string m_body_error;
};

// A manifest with fixed notes and publication date that the check answers copy as "body" and
// "date"; only the version and the platforms table change between tests.
Json manifest(const std::string& version, const Json& platforms) {
    return Json{{"version", version},
                {"notes", "Notes"},
                {"pub_date", "2024-05-01T10:00:00Z"},
                {"platforms", platforms}};
}

// Two runs: the first has /none answer 204 before /later could offer 0.2.9; the second is offered
// 0.2.2, the running version itself. Both checks succeed with null.
TEST_F(UpdaterWine, CheckAnswersNullOnNoContentAndWhenNothingIsNewer) {
    server().routes(
        {{"/none", {{"status", 204}}},
         {"/same",
          {{"body",
            manifest("0.2.2", {{"windows-x86_64", {{"url", "https://x/"}, {"signature", "s"}}}}).dump()}}},
         {"/later",
          {{"body",
            manifest("0.2.9", {{"windows-x86_64", {{"url", "https://x/"}, {"signature", "s"}}}}).dump()}}}});
    std::vector<Answer> answers;
    // Endpoints are tried in the listed order, so /none is asked first and its 204 decides the
    // answer.
    ASSERT_FALSE(run(settings({server().url("/none"), server().url("/later")}),
                     [&](Session& session) { answers.push_back(session.call("check", Json::object())); }));
    ASSERT_FALSE(run(settings({server().url("/same")}),
                     [&](Session& session) { answers.push_back(session.call("check", Json::object())); }));
    ASSERT_EQ(answers.size(), 2u);
    for (const Answer& answer : answers) {
        EXPECT_TRUE(answer.ok) << answer.value;
        EXPECT_TRUE(answer.value.is_null()) << answer.value;
    }
    // The 204 ended the first check: the later endpoint was never asked.
    const std::vector<Json> requests = server().requests();
    // Exactly two requests: one per run, none to /later.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["target"], "/none");
    EXPECT_EQ(requests[1]["target"], "/same");
}

// The manifest's version has a leading "v", which the answer drops ("0.2.3") while "rawJson" keeps
// the document unchanged.
TEST_F(UpdaterWine, CheckOffersANewerVersionWithItsRecord) {
    const Json document = manifest(
        "v0.2.3", {{"windows-x86_64-nsis", {{"url", "https://dl.example/B.exe"}, {"signature", "sig"}}}});
    // The route is what the endpoint template expands to for this program: target "windows", arch
    // "x86_64", the running version 0.2.2, and bundle type "nsis" in the query.
    server().routes({{"/windows/x86_64/0.2.2",
                      {{"body", document.dump()},
                       {"headers", Json::array({Json::array({"Content-Type", "application/json"})})}}}});
    Answer answer;
    ASSERT_FALSE(run(
        settings({server().url("/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}")}),
        [&](Session& session) {
            // The check's own headers are added to its request; the timeout is in milliseconds, so
            // 30000 gives half a minute.
            answer = session.call(
                "check",
                Json{{"headers", Json::array({Json::array({"X-Brevix-Test", "yes"})})}, {"timeout", 30000}});
        }));
    ASSERT_TRUE(answer.ok) << answer.value;
    // The whole answer: the offer id, the running and offered versions, the date and notes from
    // the manifest and the raw manifest itself.
    const Json expected =
        Json{{"rid", answer.value["rid"]},     {"currentVersion", "0.2.2"}, {"version", "0.2.3"},
             {"date", "2024-05-01T10:00:00Z"}, {"body", "Notes"},           {"rawJson", document}};
    EXPECT_EQ(answer.value, expected);
    EXPECT_TRUE(answer.value["rid"].is_number_unsigned());

    const std::vector<Json> requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/windows/x86_64/0.2.2?kind=nsis");
    // The log may keep header names in either case, so each expected header is looked up both ways
    // and the two lookups joined; exactly one of them should hold the value.
    std::map<std::string, std::string> headers;
    for (const Json& header : requests[0]["headers"])
        headers[header[0].get<std::string>()] = header[1].get<std::string>();
    EXPECT_EQ(headers["x-brevix-test"] + headers["X-Brevix-Test"], "yes");
    EXPECT_EQ(headers["accept"] + headers["Accept"], "application/json");
    // The User-Agent is compared in its mixed case only, against the updater's own constant.
    EXPECT_EQ(headers["User-Agent"], std::string(kUpdaterUserAgent));
}

// Each case runs its own application against its endpoints and compares the check's failure text,
// or only its success for an empty text; the last run checks the failure of a section with no
// endpoints at all.
TEST_F(UpdaterWine, EveryFailureOfTheCheckOverRealAnswers) {
    const Json entry = {{"url", "https://dl.example/B.exe"}, {"signature", "sig"}};
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        Json arguments;
        std::string error;  // empty: an offer; a prefix ends with "..."
        bool strict = false;
    };
    // A status outside 2xx moves on to the next endpoint, as "500 then a manifest" shows; a body
    // that is not JSON or a failed connection ends the check at once, so "untrusted certificate,
    // then 404" reports the certificate's failure and not the 404.
    const std::vector<Case> cases = {
        {"all outside 2xx",
         {server().url("/404"), server().url("/500")},
         {},
         "Could not fetch a valid release JSON from the remote"},
        {"500 then a manifest", {server().url("/500"), server().url("/good")}, {}, ""},
        {"no url", {server().url("/no-url")}, {}, "the `url` field was not set on the updater response"},
        {"no signature",
         {server().url("/no-signature")},
         {},
         "the `signature` field was not set on the updater response"},
        {"bad date",
         {server().url("/bad-date")},
         {},
         "invalid value for `pub_date`: expected 4 digits for the year at offset 0"},
        {"no fallback entry",
         {server().url("/msi-only")},
         {},
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
         "response `platforms` object"},
        {"target",
         {server().url("/good")},
         {{"target", "windows-x86_64-nsis"}},
         "the platform `windows-x86_64-nsis` was not found in the response `platforms` object"},
        {"header name",
         {server().url("/good")},
         {{"headers", Json::array({Json::array({"bad name", "v"})})}},
         "invalid HTTP header name"},
        {"header value",
         {server().url("/good")},
         {{"headers", Json::array({Json::array({"x", "a\nb"})})}},
         "failed to parse header value"},
        {"not JSON ends at once",
         {server().url("/html"), server().url("/good")},
         {},
         "error decoding response body: ..."},
        {"untrusted certificate, then 404",
         {server().url("/good", "untrusted"), server().url("/404")},
         {},
         "error sending request for url (" + server().url("/good", "untrusted") + "): ...",
         true},
        {"certificate for another host",
         {server().url("/good", "wronghost")},
         {},
         "error sending request for url (" + server().url("/good", "wronghost") + "): ..."},
        {"proxy that is no URL",
         {server().url("/good")},
         {{"proxy", "not a proxy"}},
         "invalid URL `not a proxy`"},
        {"time-out",
         {server().url("/slow")},
         {{"timeout", 300}},
         "error sending request for url (" + server().url("/slow") +
             "): operation timed out (os error 12002)"},
    };
    // Each route answers one kind of fault: statuses only, records lacking a field, a date that is
    // not a date, a table with only an MSI entry, an HTML body, and /slow, which waits three
    // seconds against the case's 300 ms limit.
    server().routes({
        {"/404", {{"status", 404}}},
        {"/500", {{"status", 500}}},
        {"/no-url", {{"body", R"({"version":"0.2.3"})"}}},
        {"/no-signature", {{"body", R"({"version":"0.2.3","url":"https://x/"})"}}},
        {"/bad-date",
         {{"body", R"({"version":"0.2.3","pub_date":"soon","url":"https://x/","signature":"s"})"}}},
        {"/msi-only", {{"body", manifest("0.2.3", {{"windows-x86_64-msi", entry}}).dump()}}},
        {"/html", {{"body", "<html></html>"}}},
        {"/good", {{"body", manifest("0.2.3", {{"windows-x86_64", entry}}).dump()}}},
        {"/slow", {{"body", "{}"}, {"delay", 3.0}}},
    });
    // The request log is cleared per case, so the count read for "not JSON ends at once" is that
    // case's alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_requests();
        Answer answer;
        ASSERT_FALSE(run(settings(c.endpoints, c.strict), [&](Session& session) {
            // Cases that give no arguments hold null JSON, which is sent as an empty object.
            answer = session.call("check", c.arguments.is_null() ? Json::object() : c.arguments);
        }));
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << answer.value;
            continue;
        }
        ASSERT_FALSE(answer.ok);
        const std::string text = answer.value.get<std::string>();
        // A trailing "..." marks a prefix: the three dots are dropped and the rest must begin the
        // text, leaving out the part that WinHTTP and the decoder phrase themselves.
        if (c.error.ends_with("...")) {
            EXPECT_EQ(text.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
        // One request means the check stopped at /html and never asked /good.
        if (c.name == "not JSON ends at once") {
            EXPECT_EQ(server().requests().size(), 1u);
        }
    }

    // An empty endpoint list still builds; the check then fails with its own text.
    Answer none;
    ASSERT_FALSE(run(settings({}), [&](Session& session) { none = session.call("check", Json::object()); }));
    EXPECT_EQ(none.value, "Updater does not have any endpoints set.");
}

// The check keeps the manifest's value, the record copies it and the answer
// writes it and reads it again, each by recursion: past 127 levels (the
// manifest object is the first) the check fails before any of them and the
// program goes on to its next run; at 127 the value reaches the page whole.
TEST_F(UpdaterWine, AManifestNestedPast127LevelsFailsTheCheckAndOneAtTheLimitReachesThePage) {
    // Builds a valid manifest whose nesting is exactly `depth` levels: the closing brace is
    // dropped and an "extra" member of depth-1 nested empty arrays is added. Example: depth 3
    // gives ,"extra":[[]]} after the other members, the object itself being level one.
    const auto nested_manifest = [](std::size_t depth) {
        std::string text =
            manifest("0.2.3",
                     {{"windows-x86_64", {{"url", "https://dl.example/B.exe"}, {"signature", "sig"}}}})
                .dump();
        text.pop_back();
        const std::size_t inner = depth - 1;
        return text + R"(,"extra":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
    };
    // 127 is the deepest accepted, 128 the first refused, and 100 000 is a depth far past the
    // limit that must be refused with the same text rather than followed.
    const std::vector<std::size_t> depths = {127, 128, 100'000};
    Json routes = Json::object();
    for (const std::size_t depth : depths)
        routes["/" + std::to_string(depth)] = {{"body", nested_manifest(depth)}};
    server().routes(routes);
    for (const std::size_t depth : depths) {
        SCOPED_TRACE(depth);
        Answer answer;
        ASSERT_FALSE(run(settings({server().url("/" + std::to_string(depth))}),
                         [&](Session& session) { answer = session.call("check", Json::object()); }));
        // Past the limit the check fails with its decoding text; at the limit the answer's
        // "rawJson" equals the manifest parsed by the test.
        if (depth > 127) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(
                answer.value,
                "error decoding response body: the manifest nests arrays and objects more than 127 levels "
                "deep");
        } else {
            ASSERT_TRUE(answer.ok) << answer.value;
            EXPECT_EQ(answer.value["rawJson"], Json::parse(nested_manifest(depth)));
        }
    }
}

// The plain listener speaks HTTP, so an http endpoint stops the build with the updater's text;
// with dangerousInsecureTransportProtocol the same kind of endpoint builds, and a 204 from it
// gives a successful check.
TEST_F(UpdaterWine, InsecureEndpointsStopTheStartUnlessAllowed) {
    const std::optional<std::string> refused = run(settings({server().url("/x", "plain")}), [](Session&) {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        *refused,
        "the facility \"updater\" failed to set up: Error deserializing 'plugins.updater' within the Brevix "
        "configuration: The configured updater endpoint must use a secure protocol like `https`.");

    server().routes({{"/plain", {{"status", 204}}}});
    Json allowed = settings({server().url("/plain", "plain")});
    allowed["dangerousInsecureTransportProtocol"] = true;
    Answer answer;
    ASSERT_FALSE(run(allowed, [&](Session& session) { answer = session.call("check", Json::object()); }));
    EXPECT_TRUE(answer.ok) << answer.value;
}

// The untrusted listener's certificate passes because settings() is not strict here; the wronghost
// listener's still fails until dangerousAcceptInvalidHostnames is also set; the last run sends the
// check through the proxy listener.
TEST_F(UpdaterWine, CertificateRelaxationsAndTheProxy) {
    server().routes({{"/none", {{"status", 204}}}});
    Json relaxed = settings({server().url("/none", "untrusted")});
    Answer untrusted;
    ASSERT_FALSE(run(relaxed, [&](Session& session) { untrusted = session.call("check", Json::object()); }));
    EXPECT_TRUE(untrusted.ok) << untrusted.value;

    Json other_host = settings({server().url("/none", "wronghost")});
    Answer refused;
    ASSERT_FALSE(run(other_host, [&](Session& session) { refused = session.call("check", Json::object()); }));
    EXPECT_FALSE(refused.ok);
    other_host["dangerousAcceptInvalidHostnames"] = true;
    Answer wronghost;
    ASSERT_FALSE(
        run(other_host, [&](Session& session) { wronghost = session.call("check", Json::object()); }));
    EXPECT_TRUE(wronghost.ok) << wronghost.value;

    server().clear_requests();
    Answer proxied;
    ASSERT_FALSE(run(settings({server().url("/none")}), [&](Session& session) {
        proxied = session.call("check",
                               Json{{"proxy", "http://127.0.0.1:" + std::to_string(server().port("proxy"))}});
    }));
    // A 204 reached through the tunnel is a successful check with null.
    EXPECT_TRUE(proxied.ok) << proxied.value;
    const std::vector<Json> requests = server().requests();
    // WinHTTP tunnels through the proxy with CONNECT to the endpoint.
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0]["listener"], "proxy");
    EXPECT_EQ(requests[0]["method"], "CONNECT");
    // The proxy is asked to connect to "localhost" and the port of the "good" listener, which is
    // where url() without a listener name points.
    EXPECT_EQ(requests[0]["target"], "localhost:" + std::to_string(server().port("good")));
}

// Tests of downloads: packages are served from the server's folder, signed with minisign, and
// offered by manifests under "/m/". m_routes keeps every route the test added, and the whole table
// is handed to the server each time.
class UpdaterWineDownload : public UpdaterWine {
protected:
    // Serves the bytes under the name, signed for 0.2.3, with a manifest at
    // "/m/<name>" that offers them; more route settings go in `route`.
    void serve(const std::string& name, const std::string& bytes, Json route = Json::object(),
               const std::string& signed_version = "0.2.3") {
        // The bytes are written first so the signature below covers exactly what the route serves.
        write_file(server().path(name), bytes);
        route["body_file"] = name;
        m_routes["/" + name] = route;
        // The trusted comment "version:0.2.3" is what the updater compares against the manifest's
        // announced version.
        offer(name, name, base64(server().sign(name, "version:" + signed_version)));
    }

    // A manifest at "/m/<offer_name>" that offers the served file with the
    // signature.
    void offer(const std::string& offer_name, const std::string& name, const std::string& signature) {
        m_routes["/m/" + offer_name] =
            Json{{"body", manifest("0.2.3", {{"windows-x86_64",
                                              {{"url", server().url("/" + name)}, {"signature", signature}}}})
                              .dump()}};
        server().routes(m_routes);
    }

    Json m_routes = Json::object();
};

// The same 100 002-byte package is served three ways: with a Content-Length in three pieces,
// chunked in two pieces, and ended by closing the connection. Only the first has a length, so
// Started carries it there and null for the others.
TEST_F(UpdaterWineDownload, ProgressMessagesInOrderWithAndWithoutLength) {
    const std::string package = "MZ" + std::string(100000, 'p');
    serve("length.exe", package, {{"pieces", 3}});
    serve("chunked.exe", package, {{"mode", "chunked"}, {"pieces", 2}});
    serve("close.exe", package, {{"mode", "close"}});
    struct Case {
        std::string name;
        Json content_length;
    };
    const std::vector<Case> cases = {
        {"length.exe", package.size()}, {"chunked.exe", nullptr}, {"close.exe", nullptr}};
    // The recording page keeps scripts across the runs of this test, so each case counts up to its
    // own channel id.
    std::uint32_t channel = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++channel;
        server().clear_requests();
        Answer downloaded;
        ASSERT_FALSE(run(settings({server().url("/m/" + c.name)}), [&](Session& session) {
            downloaded =
                session.on_offer("download",
                                 Json{{"onEvent", "__CHANNEL__:" + std::to_string(channel)},
                                      {"headers", Json::array({Json::array({"X-Download", "1"})})}},
                                 Json{{"headers", Json::array({Json::array({"X-Check-Only", "1"})})}});
            // The download lets go of its channel only after it has
            // answered, and the page hears of the end then, from the
            // download's worker: wait for it while the window still lives.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            bool ended = false;
            // Polls every 10 ms for at most 30 s, and only after a successful download, since a
            // failed one sends no end.
            while (downloaded.ok && !ended && std::chrono::steady_clock::now() < deadline) {
                (void)channel_texts(channel, &ended);
                if (!ended) std::this_thread::sleep_for(10ms);
            }
        }));
        ASSERT_TRUE(downloaded.ok) << downloaded.value;
        EXPECT_TRUE(downloaded.value.is_number_unsigned());
        bool ended = false;
        const std::vector<Json> events = channel_messages(channel, &ended);
        EXPECT_TRUE(ended);
        // At least a Started, one Progress and a Finished message.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(),
                  (Json{{"event", "Started"}, {"data", {{"contentLength", c.content_length}}}}));
        EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
        // The page gets the members in the written order, "event" first.
        const std::vector<std::string> texts = channel_texts(channel);
        ASSERT_EQ(texts.size(), events.size());
        EXPECT_EQ(texts.front(),
                  R"({"event":"Started","data":{"contentLength":)" + c.content_length.dump() + "}}");
        for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
            EXPECT_EQ(texts[i], R"({"event":"Progress","data":{"chunkLength":)" +
                                    events[i]["data"]["chunkLength"].dump() + "}}");
        }
        EXPECT_EQ(texts.back(), R"({"event":"Finished"})");
        std::size_t total = 0;
        // Every message between the first and the last is a Progress with a positive piece, and
        // the pieces add up to the package's 100 002 bytes.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            const std::size_t piece = events[i]["data"]["chunkLength"].get<std::size_t>();
            EXPECT_GT(piece, 0u);
            total += piece;
        }
        EXPECT_EQ(total, package.size());

        // Headers given to the download replace those of the check; the
        // download adds its own Accept.
        const std::vector<Json> requests = server().requests();
        // One request for the check, one for the package; the second is the download's.
        ASSERT_EQ(requests.size(), 2u);
        std::map<std::string, std::string> headers;
        for (const Json& header : requests[1]["headers"])
            headers[header[0].get<std::string>()] = header[1].get<std::string>();
        EXPECT_EQ(headers.count("x-check-only"), 0u);
        EXPECT_EQ(headers["x-download"], "1");
        EXPECT_EQ(headers["accept"], "application/octet-stream");
    }
}

// An empty package gives a successful download with only the Finished message; a 404 fails with
// the status text and sends no messages; a package signed for 0.2.4 under a manifest announcing
// 0.2.3 is refused by its version.
TEST_F(UpdaterWineDownload, EmptyBodiesMissingPackagesAndForgedOnes) {
    serve("empty.exe", "");
    serve("missing.exe", "MZ", {{"status", 404}});
    serve("forged.exe", "MZ real");
    // Overwriting after serve() leaves the signature made for "MZ real" while "MZ forged" is what
    // the route serves.
    write_file(server().path("forged.exe"), "MZ forged");
    serve("other-version.exe", "MZ other", Json::object(), "0.2.4");
    struct Case {
        std::string name;
        std::vector<Json> events;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty.exe", {Json{{"event", "Finished"}}}, ""},
        {"missing.exe", {}, "`Download request failed with status: 404 Not Found`"},
        {"other-version.exe",
         {},
         "The update was signed for version 0.2.4 but the update endpoint announced version 0.2.3. The "
         "endpoint response may have been tampered with to force installing a different release."},
    };
    // Starts above the other tests' channel ranges and counts up per case, as the page's scripts
    // pile up across runs.
    std::uint32_t channel = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++channel;
        Answer downloaded;
        ASSERT_FALSE(run(settings({server().url("/m/" + c.name)}), [&](Session& session) {
            downloaded =
                session.on_offer("download", Json{{"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
        }));
        if (c.error.empty()) {
            EXPECT_TRUE(downloaded.ok) << downloaded.value;
        } else {
            ASSERT_FALSE(downloaded.ok);
            EXPECT_EQ(downloaded.value, c.error);
        }
        // The messages of the refused version are not compared, so only the texts of the other two
        // cases fix what the page was sent.
        if (c.name != "other-version.exe") {
            EXPECT_EQ(channel_messages(channel), c.events);
        }
    }
    // A signature over other bytes, and an id the page never got.
    Answer forged;
    Answer unknown;
    ASSERT_FALSE(run(settings({server().url("/m/forged.exe")}), [&](Session& session) {
        // Both commands run in one session: the forged package fails its signature, and id 4000
        // was never handed out by any check in this run.
        forged = session.on_offer("download", Json{{"onEvent", "__CHANNEL__:1"}});
        unknown = session.call("download", Json{{"rid", 4000}, {"onEvent", "__CHANNEL__:2"}});
    }));
    EXPECT_EQ(forged.value, "The signature verification failed");
    EXPECT_EQ(unknown.value, "The resource id 4000 is invalid.");
}

// The page's time-out is one limit for the whole of each request, from its
// start to the end of its body: a server that keeps sending, but too slowly,
// runs into it as surely as a silent one. A limit too large for the clock is
// no limit, and 0 leaves no time at all, so nothing is sent.
TEST_F(UpdaterWineDownload, TheTimeOutIsOneLimitForTheWholeOfEachRequest) {
    // The check routes answer with one manifest whose package URL is never fetched; only the "/m/"
    // manifests of serve() lead to real packages.
    const Json entry = {{"url", "https://dl.example/B.exe"}, {"signature", "sig"}};
    const std::string offer_text = manifest("0.2.3", {{"windows-x86_64", entry}}).dump();
    serve("package.exe", "MZ package");
    // Fifteen pieces 0.2 s apart take about three seconds, past the cases' one-second limit even
    // though bytes keep coming.
    serve("slow-package.exe", "MZ" + std::string(3000, 'p'), {{"pieces", 15}, {"piece_delay", 0.2}});
    m_routes["/good"] = {{"body", offer_text}};
    m_routes["/slow"] = {{"body", offer_text}, {"delay", 3.0}};
    // The headers drip out over about three seconds, so a one-second limit runs out before the
    // response has started.
    m_routes["/slow-headers"] = {{"body", offer_text}, {"header_drip", 15}, {"drip_delay", 0.2}};
    m_routes["/slow-body"] = {{"body", offer_text}, {"pieces", 15}, {"piece_delay", 0.2}};
    server().routes(m_routes);

    const auto timed_out = [](const std::string& step, const std::string& url) {
        return "error " + step + " url (" + url + "): operation timed out (os error 12002)";
    };
    const std::string sending = "sending request for";
    const std::string reading = "reading a response body from";
    // The largest unsigned 64-bit value; with 10 to the thirteenth and 2 to the 63rd it stands for
    // limits too large to apply, which behave as no limit and succeed.
    const Json largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string name;
        std::string command;  // "check", or "download" after a check without a limit
        std::string path;     // the endpoint, or the package
        Json timeout;
        std::string error;  // empty: it succeeds
        // How many requests reached the server, where the case fixes it.
        std::optional<std::size_t> requests;
    };
    // "check, 0" reaches no server at all; "download, 0" counts one request, the manifest of the
    // check made without a limit; "body too slow" fails while reading, after the request was sent.
    const std::vector<Case> cases = {
        {"check, 0", "check", "/good", 0, timed_out(sending, server().url("/good")), 0},
        {"check, 1 ms, silent server", "check", "/slow", 1, timed_out(sending, server().url("/slow")),
         std::nullopt},
        {"check, headers too slow", "check", "/slow-headers", 1000,
         timed_out(sending, server().url("/slow-headers")), std::nullopt},
        {"check, body too slow", "check", "/slow-body", 1000, timed_out(reading, server().url("/slow-body")),
         1},
        {"check, ten to the thirteenth", "check", "/good", 10'000'000'000'000, "", 1},
        {"check, above the signed range", "check", "/good", std::uint64_t{1} << 63, "", 1},
        {"check, the largest", "check", "/good", largest, "", 1},
        {"download, 0", "download", "package.exe", 0, timed_out(sending, server().url("/package.exe")), 1},
        {"download, body too slow", "download", "slow-package.exe", 1000,
         timed_out(reading, server().url("/slow-package.exe")), 2},
        {"download, the largest", "download", "package.exe", largest, "", 2},
    };
    std::uint32_t channel = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clear_requests();
        Answer answer;
        // A check case asks its endpoint directly; a download case first checks the package's
        // manifest under "/m/".
        const std::string endpoint =
            c.command == "check" ? server().url(c.path) : server().url("/m/" + c.path);
        ASSERT_FALSE(run(settings({endpoint}), [&](Session& session) {
            if (c.command == "check") {
                answer = session.call("check", Json{{"timeout", c.timeout}});
                return;
            }
            // The limit goes only to the download; the check before it runs without one, so a
            // download case tests the download's request alone.
            answer = session.on_offer(
                "download",
                Json{{"onEvent", "__CHANNEL__:" + std::to_string(++channel)}, {"timeout", c.timeout}});
        }));
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << answer.value;
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, c.error);
        }
        // Cases with std::nullopt leave the count unchecked, since a request that ran into the
        // limit may or may not have reached the server's log.
        if (c.requests) {
            // Only this case's own: an earlier case's request that the
            // server was slow to read may be logged late.
            std::vector<std::string> own;
            std::string all;
            for (const Json& request : server().requests()) {
                const std::string target = request.value("target", "");
                all += " " + target;
                // A target counts when it is the case's path or ends in "/<path>"; for
                // "package.exe" both "/m/package.exe" and "/package.exe" count, which is why the
                // download cases expect one request when only the manifest was fetched and two
                // when the package was too.
                if (target == c.path || target.ends_with("/" + c.path)) own.push_back(target);
            }
            EXPECT_EQ(own.size(), *c.requests) << "requests:" << all;
        }
    }
}

// The package is signed with the real minisign; each fault of what the
// manifest carries fails the download with its text.
TEST_F(UpdaterWineDownload, EverySignatureFaultFailsTheDownloadWithItsText) {
    // Every case downloads this one package; the cases differ only in the signature text each
    // manifest carries.
    serve("package.exe", "MZ package");
    // The signature the manifest should carry: made with the test key over these bytes, with the
    // version in its trusted comment.
    const std::string versioned = server().sign("package.exe", "version:0.2.3");
    std::string tampered = versioned;
    const std::string comment = "trusted comment: version:0.2.3";
    ASSERT_NE(tampered.find(comment), std::string::npos) << tampered;
    // Extending the trusted comment keeps the file well formed but no longer matches the global
    // signature over it.
    tampered.replace(tampered.find(comment), comment.size(), comment + "\tfile:other.exe");
    // The second line begins with the algorithm, "Ed" or "ED", whose first
    // Base64 character is R; S makes it "H" or "I" and something else.
    std::string algorithm = versioned;
    // Index of the first character after the first line break, where the second line begins.
    const std::size_t second_line = algorithm.find('\n') + 1;
    ASSERT_EQ(algorithm[second_line], 'R') << algorithm;
    algorithm[second_line] = 'S';
    // A trusted comment without any "version:" member, for the requireSignedVersion cases.
    const std::string unversioned = server().sign("package.exe", "timestamp:1700000000\tfile:package.exe");
    // Made with the "other" key, whose key id differs from the public key in settings().
    const std::string other_key = server().sign("package.exe", "version:0.2.3", "other");

    struct Case {
        std::string name;
        std::string signature;  // Base64, as the manifest carries it
        bool require_signed_version;
        std::string error;  // empty: the download succeeds
    };
    const std::vector<Case> cases = {
        {"signed for the offered version", base64(versioned), true, ""},
        {"another key", base64(other_key), false,
         "The signature was created with a different key than the one provided"},
        {"tampered trusted comment", base64(tampered), false, "The signature verification failed"},
        {"no version, not required", base64(unversioned), false, ""},
        {"no version, required", base64(unversioned), true,
         "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
         "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
        {"unsupported algorithm", base64(algorithm), false,
         "This signature algorithm is not supported by this implementation"},
        {"malformed Base64", "not*base64", false, "Invalid symbol 42, offset 3."},
    };
    // Each case gets its own manifest, "/m/case-<i>", pointing at the shared package with the
    // case's signature, and its own setting of requireSignedVersion.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string offer_name = "case-" + std::to_string(i);
        offer(offer_name, "package.exe", c.signature);
        Json section = settings({server().url("/m/" + offer_name)});
        // Set in both directions, so the cases without a required version do not depend on the
        // updater's default.
        section["requireSignedVersion"] = c.require_signed_version;
        Answer downloaded;
        ASSERT_FALSE(run(section, [&](Session& session) {
            downloaded = session.on_offer("download", Json{{"onEvent", "__CHANNEL__:3"}});
        }));
        if (c.error.empty()) {
            EXPECT_TRUE(downloaded.ok) << downloaded.value;
        } else {
            // In "malformed Base64" the symbol 42 is the character "*" at offset 3 of
            // "not*base64", counting from zero.
            EXPECT_EQ(downloaded.value, c.error);
        }
    }
}

// The program's own start-up routine (updater_app.exe) with the real
// browser on the local front end: a page of the front-end origin reaches
// the updater through the bridge and the page scripts.
TEST_F(UpdaterWineDownload, AFrontEndPageChecksAndDownloadsThroughTheBridge) {
    // The root of the local server is the front-end page that the real browser loads.
    m_routes["/"] = test_support::page_route("");
    serve("package.exe", "MZ package");
    // The manifest that serve() made for the package, kept to compare with the page's "rawJson".
    const Json offered = Json::parse(m_routes["/m/package.exe"]["body"].get<std::string>());
    test_support::FrontEndRun::Options options;
    options.program = test_support::test_program_folder() + L"updater_app.exe";
    // The settings reach updater_app.exe through its environment; the endpoint is /latest.json,
    // whose route each check below replaces.
    options.variables[L"UPDATER_APP_SETTINGS"] = widen(settings({server().url("/latest.json")}).dump());
    test_support::FrontEndRun run(server(), options);
    ASSERT_TRUE(run.attach()) << run.error();

    // The endpoint answers as the case says; the page gets the check's value
    // or its failure's text. Nothing is offered on 204 or for the running
    // version.
    const auto check = [&](const Json& route) {
        // Changes only /latest.json and hands the server the whole table again, so the package
        // route stays in place for the download further on.
        m_routes["/latest.json"] = route;
        server().routes(m_routes);
        // The promise is turned into an object with "value" or "error", so a rejected check comes
        // back as data, and answer.ok reports only whether the evaluation itself worked.
        const test_support::PageDriver::Evaluation answer = run.page().evaluate(
            "window.__BREVIX__.core.invoke('plugin:updater|check', {})"
            ".then((value) => ({value: value}), (error) => ({error: error}))");
        EXPECT_TRUE(answer.ok) << answer.error << "\n" << run.process().output();
        return answer.value;
    };
    // A 204, the running version and a 404 come first; the last check is the offer whose update
    // the download below uses.
    EXPECT_EQ(check({{"status", 204}}), (Json{{"value", nullptr}}));
    Json same = offered;
    same["version"] = "0.2.2";
    EXPECT_EQ(check({{"body", same.dump()}}), (Json{{"value", nullptr}}));
    EXPECT_EQ(check({{"status", 404}}),
              (Json{{"error", "Could not fetch a valid release JSON from the remote"}}));
    const Json result = check(m_routes["/m/package.exe"]);
    ASSERT_TRUE(result.contains("value") && result["value"].is_object()) << result;
    const Json& answer = result["value"];
    EXPECT_TRUE(answer["rid"].is_number_unsigned()) << answer;
    EXPECT_EQ(answer, (Json{{"rid", answer["rid"]},
                            {"currentVersion", "0.2.2"},
                            {"version", "0.2.3"},
                            {"date", "2024-05-01T10:00:00Z"},
                            {"body", "Notes"},
                            {"rawJson", offered}}));

    // The page scripts' own wrapper, and the progress messages as the page
    // reads them, members in their written order. The download's answer
    // and its messages reach the page by separate roads, so the page waits
    // for the last message as well as for the answer.
    const test_support::PageDriver::Evaluation downloaded = run.page().evaluate(R"js((async () => {
      const update = await window.__BREVIX__.updater.check();
      const seen = [];
      let finished = null;
      const allSeen = new Promise((resolve) => { finished = resolve; });
      await update.download((event) => {
        seen.push(JSON.stringify(event));
        if (event.event === 'Finished') finished();
      });
      await Promise.race([allSeen, new Promise((resolve, reject) => setTimeout(
        () => reject(new Error('never came: the Finished progress message, after ' + JSON.stringify(seen))),
        30000))]);
      return seen;
    })())js");
    ASSERT_TRUE(downloaded.ok) << downloaded.error << "\n" << run.process().output();
    // The package "MZ package" is ten bytes, sent as one piece: Started with length 10, one
    // Progress of 10, and Finished.
    EXPECT_EQ(downloaded.value,
              (Json{R"({"event":"Started","data":{"contentLength":10}})",
                    R"({"event":"Progress","data":{"chunkLength":10}})", R"({"event":"Finished"})"}));
}

// Tests of download and install: each test gets its own temporary folder under the server's folder
// as TMP, and the fake installer writes its path and command line to a log whose path it takes
// from the environment.
class UpdaterWineInstall : public UpdaterWineDownload {
protected:
    void SetUp() override {
        UpdaterWineDownload::SetUp();
        // The tick count makes the folder name new for each test, so files left by earlier tests
        // cannot be mistaken for this one's.
        m_temp = server().path("temp-" + std::to_string(::GetTickCount64()));
        ::CreateDirectoryW(m_temp.c_str(), nullptr);
        m_log = m_temp + L"\\installer.log";
        wchar_t saved[MAX_PATH];
        // The old TMP is kept only when it fits the buffer; when it is unset or too long, TearDown
        // removes TMP instead of restoring it.
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
        if (length > 0 && length < MAX_PATH) m_saved_tmp = std::wstring(saved, length);
        ::SetEnvironmentVariableW(L"TMP", m_temp.c_str());
        ::SetEnvironmentVariableW(L"BREVIX_FAKE_INSTALLER_LOG", m_log.c_str());
        // The second argument is what the installer command lines must carry after "/ARGS" when
        // the program is restarted.
        m_options.program_arguments =
            std::vector<std::string>{"C:\\Program Files\\Brevix\\brevix.exe", "varizidavi://join?room=abc"};
        // The real temporary folder, file and ShellExecuteW; only the end of
        // the process is recorded instead.
        m_options.install_platform = [this](const AppHandle&) {
            InstallPlatform platform = default_install_platform([this] { m_steps.push_back("cleanup"); });
            platform.exit_process = [this] { m_steps.push_back("exit"); };
            return platform;
        };
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"BREVIX_FAKE_INSTALLER_LOG", nullptr);
        ::SetEnvironmentVariableW(L"TMP", m_saved_tmp ? m_saved_tmp->c_str() : nullptr);
    }

    // The fake installer's two lines: its path and its command line.
    std::vector<std::string> installer_log() {
        // Waits up to 30 s, 100 ms apart, for both lines; gives an empty list when they never
        // come.
        for (int i = 0; i < 300; ++i) {
            const std::string text = read_file(m_log);
            if (std::count(text.begin(), text.end(), '\n') >= 2) {
                std::vector<std::string> lines;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);)
                    lines.push_back(line);
                // Lines are split on "\n"; a line may keep a trailing "\r", which the suffix and
                // pattern checks below allow.
                return lines;
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // EXPECT rather than ASSERT, as this function returns a value; `extra` is merged over the
    // arguments and wins on clashes.
    Answer download_and_install(const std::string& name, const Json& extra = Json::object()) {
        Answer answer;
        EXPECT_FALSE(run(settings({server().url("/m/" + name)}), [&](Session& session) {
            Json arguments = {{"onEvent", "__CHANNEL__:9"}};
            arguments.update(extra);
            answer = session.on_offer("download_and_install", arguments);
        }));
        return answer;
    }

    std::wstring m_temp;
    std::wstring m_log;
    std::optional<std::wstring> m_saved_tmp;
    std::vector<std::string> m_steps;
};

// The bytes of the fake installer, built beside the tests; each test serves them under its own
// name.
std::string fake_installer() {
    return read_file(test_support::test_program_folder() + L"updater_fake_installer.exe");
}

// The installer is written into a new folder "Brevix-0.2.3-updater-" plus six characters inside
// TMP, and started with passive mode, /UPDATE and the restart's arguments; clean-up comes before
// the recorded exit.
TEST_F(UpdaterWineInstall, AnNsisInstallerIsStartedWithItsCommandLine) {
    serve("setup.exe", fake_installer());
    const Answer answer = download_and_install("setup.exe");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(m_steps, (std::vector<std::string>{"cleanup", "exit"}));
    const std::vector<std::string> log = installer_log();
    ASSERT_EQ(log.size(), 2u);
    const std::regex folder(R"(.*\\Brevix-0\.2\.3-updater-[A-Za-z0-9]{6}\\Brevix-0\.2\.3-installer\.exe)");
    EXPECT_TRUE(std::regex_match(log[0], folder)) << log[0];
    // The folder's parent is m_temp itself, so the installer folder was made directly in TMP.
    EXPECT_EQ(std::filesystem::path(widen(log[0])).parent_path().parent_path(),
              std::filesystem::path(m_temp));
    EXPECT_TRUE(log[1].ends_with(" /P /UPDATE /R /ARGS \"varizidavi://join?room=abc\"")) << log[1];

    // Without the restart: only the mode and /UPDATE.
    ::DeleteFileW(m_log.c_str());
    m_steps.clear();
    ASSERT_TRUE(download_and_install("setup.exe", {{"restartAfterInstall", false}}).ok);
    const std::vector<std::string> again = installer_log();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].ends_with(" /P /UPDATE")) << again[1];
}

TEST_F(UpdaterWineInstall, TheProgramsArgumentsReachTheInstallerQuoted) {
    // Each argument is quoted as the Windows command line needs it: "a b" gets quotes, x"y escapes
    // its quote as x\"y, the empty one becomes "", a trailing backslash is doubled before the
    // closing quote, a backslash before a quote becomes three, and "plain" stays bare.
    m_options.program_arguments = std::vector<std::string>{"C:\\Program Files\\Brevix\\brevix.exe",
                                                           "a b",
                                                           "x\"y",
                                                           "",
                                                           "C:\\dir with space\\",
                                                           "a\\\"b c",
                                                           "plain"};
    serve("setup.exe", fake_installer());
    const Answer answer = download_and_install("setup.exe");
    ASSERT_TRUE(answer.ok) << answer.value;
    const std::vector<std::string> log = installer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(
        log[1].ends_with(R"( /P /UPDATE /R /ARGS "a b" x\"y "" "C:\dir with space\\" "a\\\"b c" plain)"))
        << log[1];
}

// The package is held in memory until its signature is checked: a forged
// one leaves the temporary folder as it was.
TEST_F(UpdaterWineInstall, APackageThatFailsItsSignatureWritesNothing) {
    // serve() signs the genuine bytes, then the served file gets extra bytes, so the signature no
    // longer matches.
    serve("forged-setup.exe", fake_installer());
    write_file(server().path("forged-setup.exe"), fake_installer() + "forged");
    const Answer answer = download_and_install("forged-setup.exe");
    EXPECT_EQ(answer.value, "The signature verification failed");
    EXPECT_TRUE(m_steps.empty());
    // Neither clean-up nor exit ran, and the temporary folder is still empty, so nothing was
    // written before the signature failed.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(m_temp)));
}

TEST_F(UpdaterWineInstall, AnArchiveIsExtractedAndItsInstallerStarted) {
    // The archive holds a text file and the installer; the started program is the archive's
    // "setup.exe", extracted into the updater folder.
    serve("bundle.zip", make_zip({{"notes.txt", "notes"}, {"setup.exe", fake_installer()}}));
    const Answer answer = download_and_install("bundle.zip");
    ASSERT_TRUE(answer.ok) << answer.value;
    const std::vector<std::string> log = installer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(log[0], std::regex(R"(.*\\Brevix-0\.2\.3-updater-[A-Za-z0-9]{6}\\setup\.exe)")))
        << log[0];
}

// An entry named "../x.exe" would land beside the updater folder, so the whole archive is refused,
// no file appears in TMP and neither clean-up nor exit runs.
TEST_F(UpdaterWineInstall, AnArchiveNameThatLeavesTheFolderIsRefused) {
    serve("escape.zip", make_zip({{"../x.exe", fake_installer()}}));
    const Answer answer = download_and_install("escape.zip");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              "invalid Zip archive: the entry `../x.exe` would be extracted outside its folder");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_temp) / "x.exe"));
    EXPECT_TRUE(m_steps.empty());
}

TEST_F(UpdaterWineInstall, AnMsiPackageIsInstalledByMsiexec) {
    // The tick count makes the installed file's content new for this run, so a file left by an
    // earlier install cannot pass the check at the end.
    const std::string marker = "installed " + std::to_string(::GetTickCount64());
    write_file(server().path("hello.txt"), marker);
    write_file(server().path("product.wxs"), R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="BrevixUpdaterTest" Language="1033" Version="0.2.3" Manufacturer="Brevix Test"
           UpgradeCode="8c0b4a9e-3d5b-4e0e-9a39-4f6f0b1f3a11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="BrevixUpdaterTest">
          <Component Id="Main" Guid="5d3b1c2e-7a4f-4b8e-9c0d-1e2f3a4b5c6d" Win64="yes">
            <File Id="Hello" Name="hello.txt" Source="hello.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
    // wixl runs as a host program and builds the MSI from the source above into the server's
    // folder.
    ASSERT_TRUE(test_support::start_host_program(widen("Z:\\usr\\bin\\wixl -a x64 -o " +
                                                       server().unix_path("product.msi") + " " +
                                                       server().unix_path("product.wxs"))));
    // The package is complete once its size holds still.
    std::string msi;
    // Reads every 100 ms for at most 30 s, and stops once two reads in a row give the same
    // non-empty size.
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::string now = read_file(server().path("product.msi"));
        if (!now.empty() && now.size() == msi.size()) break;
        msi = now;
    }
    // Anything of eight bytes or less counts as no package.
    ASSERT_GT(msi.size(), 8u) << "wixl made no package";
    // The installed file is removed first, so only this install can make it appear.
    const std::wstring installed = L"C:\\Program Files\\BrevixUpdaterTest\\hello.txt";
    ::DeleteFileW(installed.c_str());

    // The restart's parameters carry arguments that need the quoting of
    // LAUNCHAPPARGS; msiexec still reads the whole command line. (Wine's
    // msiexec drops the quotes inside the property's value, so the value
    // itself is checked by the unit tests only.)
    m_options.program_arguments =
        std::vector<std::string>{"C:\\Program Files\\Brevix\\brevix.exe", "a b", "x\"y", "", "plain"};
    // The MSI goes through the same path as the other packages: served, signed, offered,
    // downloaded and installed.
    serve("product.msi", msi);
    const Answer answer = download_and_install("product.msi");
    ASSERT_TRUE(answer.ok) << answer.value;
    std::string content;
    // Waits up to a minute for msiexec to write the file with this run's marker.
    for (int i = 0; i < 600 && content != marker; ++i) {
        std::this_thread::sleep_for(100ms);
        content = read_file(installed);
    }
    EXPECT_EQ(content, marker);
}

// The real end of the process, in a program of its own.
test_support::FinishedRun run_host(const std::wstring& package, const std::string& arguments) {
    // The host program gets the package path in quotes and then the rest of its arguments as they
    // are; it is given three minutes to end.
    return test_support::run_to_end(L"\"" + test_support::test_program_folder() + L"updater_host.exe\" \"" +
                                        package + L"\" " + widen(arguments),
                                    std::chrono::seconds(180));
}

// Run in its own process, the install ends that process with code 0 and prints nothing, and the
// installer still gets the restart with the link argument.
TEST_F(UpdaterWineInstall, AStartedInstallerEndsTheProgramWithExitCodeZero) {
    write_file(server().path("host-setup.exe"), fake_installer());
    const test_support::FinishedRun run =
        run_host(server().path("host-setup.exe"), "0.2.3 varizidavi://join?room=xyz");
    EXPECT_EQ(run.exit_code, 0u) << run.out;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> log = installer_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].ends_with(" /P /UPDATE /R /ARGS \"varizidavi://join?room=xyz\"")) << log[1];
}

// The install ends the process from a worker thread while the toast's own
// thread still waits with its icon: the icon must go with the process, not
// stay in the notification area until someone points at it.
TEST_F(UpdaterWineInstall, ABalloonShownWhenTheInstallEndsTheProgramLeavesNoIconBehind) {
    // The tick count gives the balloon a title of its own; the host program reads it from its
    // environment and prints "balloon <handle>" for the window that showed it.
    write_file(server().path("balloon-setup.exe"), fake_installer());
    const std::string title = "Installing " + std::to_string(::GetTickCount64());
    ::SetEnvironmentVariableW(L"UPDATER_HOST_BALLOON", widen(title).c_str());
    const test_support::FinishedRun run = run_host(server().path("balloon-setup.exe"), "0.2.3");
    ::SetEnvironmentVariableW(L"UPDATER_HOST_BALLOON", nullptr);
    ASSERT_EQ(run.exit_code, 0u) << run.out;
    ASSERT_EQ(installer_log().size(), 2u);

    unsigned long long handle = 0;
    // The printed handle is read back as a number and turned into the window handle of the ended
    // process.
    ASSERT_EQ(std::sscanf(run.out.c_str(), "balloon %llu", &handle), 1) << run.out;
    const HWND balloon = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    EXPECT_FALSE(::IsWindow(balloon));
    // Asked at once: the shell would drop a dead window's icon by itself
    // only when it next tried to reach that window.
    EXPECT_FALSE(test_support::icon_present(balloon));
}

// An executable that Windows cannot start: the host program ends with code 3 and prints the system
// error, and the updater folder it made stays behind with the installer file removed.
TEST_F(UpdaterWineInstall, AnInstallerThatCannotStartIsRemovedAndTheProgramGoesOn) {
    write_file(server().path("broken.exe"), "MZ this is no program");
    const test_support::FinishedRun run = run_host(server().path("broken.exe"), "0.2.3");
    EXPECT_EQ(run.exit_code, 3u) << run.out;
    EXPECT_NE(run.out.find(" (os error "), std::string::npos) << run.out;
    // The folder stays; the installer file in it is gone.
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(m_temp))) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    // Exactly one folder, the updater's, is found in TMP.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folders[0])) << folders[0];
}

}  // namespace
}  // namespace brevix::shell::facilities
