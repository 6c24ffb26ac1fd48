/*
 * Tests for the shell's App and AppBuilder. The platform windows are fakes and the facilities only
 * record what happens to them. Every fake appends to one shared Journal, so each test can assert
 * the exact order of facility setup, window creation, the setup hook, ready, exit and close. The
 * fixture's builder() injects a Platform whose make_window calls back into the fixture. The
 * fixture records each WindowSpec, fails on demand through m_window_error and keeps each
 * FakeWindow so a test can fire its callbacks as a browser would. Other tests cover the
 * browser-folder environment variable, bridge calls moved onto the main thread, event listen/emit
 * order and work handed to worker threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "base/thread_name.hpp"
#include "context/application_config.hpp"
#include "shell/app.hpp"
#include "shell/environment.hpp"
#include "shell/invoke_key.hpp"

namespace brevix::shell {
namespace {

// The invoke key given to every AppBuilder here; tests expect it quoted in the first document
// script and passed unchanged to the bridge factory as BridgeParts::invoke_key.
constexpr std::string_view kKey = "0123456789abcdefghij";

// What happened, in order, across facilities, windows and hooks.
struct Journal {
    // The lock lets add and take be called from any thread, since windows and facilities may be
    // driven from a browser or worker thread.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        const std::lock_guard lock(mutex);
        // Hands back everything recorded so far and leaves the journal empty, so each assertion
        // sees only what happened since the previous take.
        return std::exchange(lines, {});
    }
};

// Stands in for a platform window: it logs show, close and unminimize, and its first close reports
// Destroyed through the callbacks the app supplied.
class FakeWindow final : public Window {
public:
    FakeWindow(std::string label, WindowCallbacks callbacks, Journal& journal)
        : m_label(std::move(label)), m_callbacks(std::move(callbacks)), m_journal(journal) {}
    const std::string& label() const override { return m_label; }
    Result<void> unminimize() override {
        // Logs which thread the call arrived on, so the bridge test can check that a call made
        // from another thread was moved onto the main one.
        m_journal.add("unminimize " + m_label + (on_main() ? " on main" : " elsewhere"));
        return {};
    }
    Result<void> set_focus() override { return {}; }
    void show() override { m_journal.add("show " + m_label); }
    void close() override {
        // Makes close idempotent, so Destroyed reaches the app once even when both a test and the
        // app's shutdown close the same window.
        if (m_closed) return;
        m_closed = true;
        m_journal.add("close " + m_label);
        // Destroyed is what lets the app drop the window; closing the last one ends the loop with
        // 0, as the closing test checks.
        m_callbacks.on_event(WindowEvent::Destroyed);
    }
    webview::WebView* web_view() override { return nullptr; }
    void* native_handle() const override { return nullptr; }

    // Exposes the app's callbacks so a test can call on_request, on_message and on_navigation the
    // way a web view would.
    WindowCallbacks& callbacks() { return m_callbacks; }
    // Set by make_window to the thread that created the window, which is the thread the app's loop
    // runs on.
    std::thread::id main_thread;

private:
    bool on_main() const { return std::this_thread::get_id() == main_thread; }
    std::string m_label;
    WindowCallbacks m_callbacks;
    Journal& m_journal;
    bool m_closed = false;
};

// Logs each lifecycle call with its name; a non-empty fail_with makes setup return that text as
// its error.
class RecordingFacility final : public Facility {
public:
    RecordingFacility(std::string name, Journal& journal, std::string fail_with = {})
        : m_name(std::move(name)), m_journal(journal), m_fail_with(std::move(fail_with)) {}
    std::string_view name() const override { return m_name; }
    // One script per facility, which the window-spec test expects to follow the shell's own
    // script.
    std::vector<std::string> document_scripts() const override { return {"/* " + m_name + " */"}; }
    Result<void> setup(const AppHandle&, const nlohmann::json& settings) override {
        // The dump shows which settings section the app handed over: "null" when the configuration
        // holds no entry under this name, the endpoints object for "b".
        m_journal.add("setup " + m_name + " " + settings.dump());
        if (!m_fail_with.empty()) return Error{m_fail_with};
        return {};
    }
    void on_window_created(const AppHandle&, const WindowHandle& window) override {
        m_journal.add("created " + m_name + " " + window.label());
    }
    void on_page_load(const AppHandle&, const WindowHandle& window) override {
        m_journal.add("page load " + m_name + " " + window.label());
    }
    void on_ready(const AppHandle&) override { m_journal.add("ready " + m_name); }
    void on_exit(const AppHandle&, int code) override {
        m_journal.add("exit " + m_name + " " + std::to_string(code));
    }

private:
    std::string m_name;
    Journal& m_journal;
    std::string m_fail_with;
};

// A context with only the main window, a front-end address and a facilities section just for "b",
// which is why facilities "a" and "c" see null settings.
context::ApplicationContext test_context() {
    context::ApplicationContext context;
    context.configuration.identifier = "example.brevix.test";
    context.configuration.build.front_end_location = *base::parse_url("https://meet.brevix.example/");
    context.configuration.application.window_definitions = {context::main_window_definition()};
    context.configuration.facilities["b"] = nlohmann::json{{"endpoints", {"https://x/"}}};
    return context;
}

class AppTest : public ::testing::Test {
protected:
    AppBuilder builder() {
        AppBuilder builder{std::string(kKey)};
        Platform platform;
        // Captures the fixture so every window the app creates during run is recorded in m_specs
        // and m_windows.
        platform.make_window = [this](const WindowSpec& spec, WindowCallbacks callbacks) {
            return make_window(spec, std::move(callbacks));
        };
        builder.platform(std::move(platform));
        return builder;
    }

    Result<std::shared_ptr<Window>> make_window(const WindowSpec& spec, WindowCallbacks callbacks) {
        m_journal.add("window " + spec.definition.label);
        // The spec is recorded before the failure check, so m_specs counts attempts, including
        // ones that fail.
        m_specs.push_back(spec);
        // A non-empty m_window_error makes every window creation fail with that text.
        if (!m_window_error.empty()) return Error{m_window_error};
        auto window = std::make_shared<FakeWindow>(spec.definition.label, std::move(callbacks), m_journal);
        window->main_thread = std::this_thread::get_id();
        m_windows.push_back(window);
        return std::shared_ptr<Window>(window);
    }

    // A failed build records a non-fatal expectation failure and returns nullptr, which callers
    // then stop on with ASSERT_NE.
    static std::unique_ptr<App> build(AppBuilder&& builder) {
        Result<std::unique_ptr<App>> built = std::move(builder).build(test_context());
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        return built.ok() ? std::move(built).value() : nullptr;
    }

    Journal m_journal;
    std::vector<WindowSpec> m_specs;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::string m_window_error;
};

TEST_F(AppTest, FacilitiesAreSetUpInRegistrationOrderWithTheirSections) {
    AppBuilder b = builder();
    for (const char* name : {"a", "b", "c"})
        b.facility(std::make_unique<RecordingFacility>(name, m_journal));
    // A name registered again moves to the end with its new object.
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    // Four registrations give three setups: the first "a" object is replaced and never set up, and
    // only "b" gets its configured section.
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{
                                    "setup b {\"endpoints\":[\"https://x/\"]}",
                                    "setup c null",
                                    "setup a null",
                                }));
}

// Facilities are set up during build, so a failure surfaces from build itself, before "c" is set
// up and before any window spec exists.
TEST_F(AppTest, AFailingSetUpStopsTheBuildBeforeLaterFacilitiesAndAnyWindow) {
    AppBuilder b = builder();
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    b.facility(
        std::make_unique<RecordingFacility>("b", m_journal, "Updater does not have any endpoints set."));
    b.facility(std::make_unique<RecordingFacility>("c", m_journal));
    Result<std::unique_ptr<App>> built = std::move(b).build(test_context());
    ASSERT_FALSE(built.ok());
    // The facility's own message is wrapped with its name.
    EXPECT_EQ(built.error(), "the facility \"b\" failed to set up: Updater does not have any endpoints set.");
    EXPECT_EQ(m_journal.take(),
              (std::vector<std::string>{"setup a null", "setup b {\"endpoints\":[\"https://x/\"]}"}));
    EXPECT_TRUE(m_specs.empty());
}

TEST_F(AppTest, ReadyCreatesTheWindowThenRunsTheHookThenTellsTheFacilities) {
    AppBuilder b = builder();
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    b.facility(std::make_unique<RecordingFacility>("b", m_journal));
    // The hook looks up the main window, proving windows exist before it runs, then asks to exit
    // with 7.
    b.setup([this](const AppHandle& app) -> Result<void> {
        m_journal.add(std::string("hook, window main ") +
                      (app.webview_window_by_label("main") ? "exists" : "missing"));
        app.exit(7);
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    // Drops the setup lines written during build so only the run's events are compared.
    m_journal.take();
    EXPECT_EQ(app->run(), 7);
    // Traced order: the window is made, each facility hears of it, it is shown, the hook runs,
    // then ready reaches the facilities even though the hook already called exit; exit then
    // carries code 7 to each facility before the window closes.
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{
                                    "window main",
                                    "created a main",
                                    "created b main",
                                    "show main",
                                    "hook, window main exists",
                                    "ready a",
                                    "ready b",
                                    "exit a 7",
                                    "exit b 7",
                                    "close main",
                                }));
}

TEST_F(AppTest, TheWindowGetsItsAddressDataFolderAndScripts) {
    AppBuilder b = builder();
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    b.setup([](const AppHandle& app) -> Result<void> {
        app.exit(0);
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    (void)app->run();
    ASSERT_EQ(m_specs.size(), 1u);
    const WindowSpec& spec = m_specs[0];
    EXPECT_TRUE(spec.create_web_view);
    EXPECT_EQ(spec.url, "https://meet.brevix.example/");
    EXPECT_EQ(spec.definition.additional_browser_args, std::string(context::kMainWindowBrowserArgs));
    // The user data folder ends in <identifier>/EBWebView, so each application identifier gets its
    // own browser profile.
    EXPECT_EQ(spec.user_data_folder.filename(), "EBWebView");
    EXPECT_EQ(spec.user_data_folder.parent_path().filename(), "example.brevix.test");
    // Two scripts: the shell's own first, holding the quoted invoke key, then the one from
    // facility "a".
    ASSERT_EQ(spec.document_scripts.size(), 2u);
    EXPECT_NE(spec.document_scripts[0].find("\"" + std::string(kKey) + "\""), std::string::npos);
    EXPECT_EQ(spec.document_scripts[1], "/* a */");
}

TEST_F(AppTest, ClosingTheLastWindowEndsTheLoopWithZero) {
    AppBuilder b = builder();
    b.setup([this](const AppHandle& app) -> Result<void> {
        // The close is queued to run on the main thread once the loop is running, not from inside
        // the hook.
        app.run_on_main([this] { m_windows.at(0)->close(); });
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->run(), 0);
    // After Destroyed the window can no longer be found by label.
    EXPECT_FALSE(app->handle().webview_window_by_label("main").has_value());
}

TEST_F(AppTest, AWindowThatCannotBeMadeStopsTheStartWithoutTheHook) {
    m_window_error = "no browser found";
    AppBuilder b = builder();
    bool hook_ran = false;
    b.setup([&](const AppHandle&) -> Result<void> {
        hook_ran = true;
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    // try/catch rather than EXPECT_THROW so the stop's message can be checked too.
    try {
        (void)app->run();
        FAIL() << "no stop";
    } catch (const base::FatalStop& stop) {
        // The window error is wrapped as a fatal stop, and the hook never runs because window
        // creation comes first.
        EXPECT_EQ(stop.message(), "Failed to setup app: no browser found");
    }
    EXPECT_FALSE(hook_ran);
}

TEST_F(AppTest, AFailingHookStopsTheStart) {
    AppBuilder b = builder();
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    b.setup([](const AppHandle&) -> Result<void> { return Error{"hook failed"}; });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    m_journal.take();
    // A hook error is also a fatal stop; the window that was already made is still closed.
    EXPECT_THROW((void)app->run(), base::FatalStop);
    // Neither the ready event nor the exit event reached the facility.
    EXPECT_EQ(m_journal.take(),
              (std::vector<std::string>{"window main", "created a main", "show main", "close main"}));
}

// A store that notes when the shell prepares it, and holds nothing.
class RecordingAssets final : public context::AssetProvider {
public:
    // Records only when preparation happens; every lookup and listing returns empty.
    explicit RecordingAssets(Journal& journal) : m_journal(journal) {}
    void prepare_assets() const override { m_journal.add("prepare assets"); }
    std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view) const override { return {}; }
    std::span<const context::AssetEntry> list_assets() const override { return {}; }
    std::vector<context::CspHash> page_content_hashes(std::string_view) const override { return {}; }

private:
    Journal& m_journal;
};

// The assets are prepared while run starts, not during build: after the window is shown and just
// before the hook.
TEST_F(AppTest, TheAssetsArePreparedOnceAfterTheWindowsJustBeforeTheHook) {
    AppBuilder b = builder();
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    b.setup([this](const AppHandle& app) -> Result<void> {
        m_journal.add("hook");
        app.exit(0);
        return {};
    });
    context::ApplicationContext context = test_context();
    context.assets = std::make_unique<RecordingAssets>(m_journal);
    Result<std::unique_ptr<App>> built = std::move(b).build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    // Building alone does nothing with the assets.
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"setup a null"}));
    EXPECT_EQ(built.value()->run(), 0);
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{
                                    "window main",
                                    "created a main",
                                    "show main",
                                    "prepare assets",
                                    "hook",
                                    "ready a",
                                    "exit a 0",
                                    "close main",
                                }));
}

// The browser folder variable as a test found it, put back when it ends.
class SavedBrowserFolder {
public:
    static constexpr std::string_view kName = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    // Remembers the value at construction, with an empty optional meaning unset.
    SavedBrowserFolder() : m_saved(environment_variable(kName)) {}
    // Restores that value, or unsets the variable if it was unset, when the test ends.
    ~SavedBrowserFolder() { (void)set_environment_variable(kName, m_saved); }
    SavedBrowserFolder(const SavedBrowserFolder&) = delete;
    SavedBrowserFolder& operator=(const SavedBrowserFolder&) = delete;

private:
    std::optional<std::string> m_saved;
};

// Build writes the fixed runtime path into the variable only for the fixed-runtime install kind,
// replacing any value already there; other kinds leave the variable as they found it.
TEST_F(AppTest, AFixedRuntimeFolderReachesTheEnvironmentBeforeAnyWebView) {
    using context::WebviewInstallKind;
    const auto install = [](WebviewInstallKind kind, std::string path) {
        context::PackagingSection packaging;
        packaging.webview_install_mode.kind = kind;
        packaging.webview_install_mode.fixed_runtime_path = std::move(path);
        return packaging;
    };
    // The packaging section of a context made from an empty input, whose install mode must leave
    // the variable untouched.
    const context::PackagingSection program = context::application_context({}).configuration.packaging;
    const std::string fixed = "C:\\Program Files\\Brevix\\WebView2 Runtime";
    const struct {
        const char* name;
        context::PackagingSection packaging;
        std::optional<std::string> before;
        std::optional<std::string> after;
    } cases[] = {
        {"fixed runtime, variable unset", install(WebviewInstallKind::FixedRuntime, fixed), std::nullopt,
         fixed},
        {"fixed runtime, variable set", install(WebviewInstallKind::FixedRuntime, fixed), "Z:\\other", fixed},
        {"an installer form names no folder", install(WebviewInstallKind::OfflineInstaller, fixed),
         std::nullopt, std::nullopt},
        {"the program's own, variable unset", program, std::nullopt, std::nullopt},
        {"the program's own, variable set", program, "Z:\\chromium", "Z:\\chromium"},
    };
    // Declared before the loop so the value from before the test comes back after every case has
    // rewritten it.
    const SavedBrowserFolder saved;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own before value.
        ASSERT_TRUE(set_environment_variable(SavedBrowserFolder::kName, c.before).ok());
        context::ApplicationContext context = test_context();
        context.configuration.packaging = c.packaging;
        AppBuilder b = builder();
        Result<std::unique_ptr<App>> built = std::move(b).build(std::move(context));
        ASSERT_TRUE(built.ok()) << built.error();
        // Built, but no window and so no web view yet.
        EXPECT_TRUE(m_specs.empty());
        EXPECT_EQ(environment_variable(SavedBrowserFolder::kName), c.after);
    }
}

// Records which thread the bridge is called on.
class RecordingBridge final : public BridgeHooks {
public:
    // refuse_emits makes emit_to_pages fail, which lets the emit test check whether native
    // listeners still run.
    explicit RecordingBridge(Journal& journal, bool refuse_emits)
        : m_journal(journal), m_refuse(refuse_emits) {}
    std::vector<std::string> document_scripts(std::string_view) override { return {}; }
    void on_request(const WindowHandle& window, webview::WebRequest request,
                    webview::Responder responder) override {
        m_journal.add("request " + request.url + " from " + window.label() + on(main_thread));
        // Answers each request once with a default response, which the bridge test counts.
        responder(webview::WebResponse{});
    }
    void on_message(const WindowHandle& window, std::string message, std::string page_url) override {
        m_journal.add("message " + message + " " + page_url + " from " + window.label() + on(main_thread));
    }
    void on_navigation(const WindowHandle& window, std::string url) override {
        m_journal.add("navigation " + url + " from " + window.label() + on(main_thread));
    }
    Result<void> emit_to_pages(std::string_view event, const std::string& payload) override {
        m_journal.add("pages " + std::string(event) + " " + payload);
        if (m_refuse) return Error{"no"};
        return {};
    }
    // Taken from the thread that builds the bridge; the "on main" expectations rely on that being
    // the thread that runs the loop.
    std::thread::id main_thread = std::this_thread::get_id();

private:
    static std::string on(std::thread::id main) {
        return std::this_thread::get_id() == main ? " on main" : " elsewhere";
    }
    Journal& m_journal;
    bool m_refuse;
};

TEST_F(AppTest, TheWebViewsCallbacksReachTheBridgeOnTheMainThread) {
    AppBuilder b = builder();
    b.bridge([this](BridgeParts parts) {
        EXPECT_EQ(parts.invoke_key, kKey);
        return std::make_unique<RecordingBridge>(m_journal, false);
    });
    b.facility(std::make_unique<RecordingFacility>("a", m_journal));
    std::atomic<int> answered = 0;
    b.setup([&](const AppHandle& app) -> Result<void> {
        // As the web view does: from a thread of its own.
        std::thread browser([&, callbacks = m_windows.at(0)->callbacks(), app] {
            callbacks.on_request(webview::WebRequest{"POST", "http://ipc.localhost/x", {}, ""},
                                 [&](webview::WebResponse) { ++answered; });
            callbacks.on_message("{}", "https://meet.brevix.example/");
            callbacks.on_navigation("https://meet.brevix.example/next");
            (void)app.webview_window_by_label("main")->unminimize();
            // Queued last, so the exit runs only after the forwarded calls before it.
            app.run_on_main([app] { app.exit(3); });
        });
        // The hook waits for the thread, yet "ready a" comes before the forwarded calls, so they
        // were queued and ran on the main thread after the hook returned.
        browser.join();
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    m_journal.take();
    EXPECT_EQ(app->run(), 3);
    // The single request was answered exactly once.
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(m_journal.take(), (std::vector<std::string>{
                                    "window main",
                                    "created a main",
                                    "show main",
                                    "ready a",
                                    "request http://ipc.localhost/x from main on main",
                                    "message {} https://meet.brevix.example/ from main on main",
                                    // The facilities hear of a new document after the bridge.
                                    "navigation https://meet.brevix.example/next from main on main",
                                    "page load a main",
                                    "unminimize main on main",
                                    "exit a 3",
                                    "close main",
                                }));
}

TEST_F(AppTest, EmitsReachThePagesFirstThenTheNativeListeners) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "pages refuse" : "pages take it");
        AppBuilder b = builder();
        b.bridge([&](BridgeParts) { return std::make_unique<RecordingBridge>(m_journal, refuse); });
        const std::unique_ptr<App> app = build(std::move(b));
        ASSERT_NE(app, nullptr);
        const AppHandle handle = app->handle();
        const EventId first = handle.listen("stream-status", [&](const Event& event) {
            m_journal.add("native " + std::to_string(event.id) + " " + event.name + " " + event.payload);
        });
        const EventId second = handle.listen("other", [&](const Event&) { m_journal.add("wrong listener"); });
        // Listener ids are handed out one after another.
        EXPECT_EQ(second, first + 1);
        const Result<void> emitted =
            handle.emit("stream-status", nlohmann::json{{"type", "ended"}, {"code", 0}});
        // The result of emit follows the result from the pages; when the pages refuse, the native
        // listener is not called at all.
        EXPECT_EQ(emitted.ok(), !refuse);
        std::vector<std::string> expected{"pages stream-status {\"code\":0,\"type\":\"ended\"}"};
        if (!refuse)
            expected.push_back("native " + std::to_string(first) +
                               " stream-status {\"code\":0,\"type\":\"ended\"}");
        EXPECT_EQ(m_journal.take(), expected);

        // Once the first listener is removed only the pages hear the event, and the "other"
        // listener is never called.
        handle.unlisten(first);
        (void)handle.emit("stream-status", nullptr);
        EXPECT_EQ(m_journal.take(), (std::vector<std::string>{"pages stream-status null"}));
    }
}

TEST_F(AppTest, ANativeListenerUnderANameNoEmitCanCarryIsAFatalStop) {
    const std::unique_ptr<App> app = build(builder());
    ASSERT_NE(app, nullptr);
    const AppHandle handle = app->handle();
    // The literal is split so that the hex escape stops before "dot", since 'd' is a hex digit;
    // the escaped names are UTF-8 byte sequences.
    for (const std::string name : {"bad name",
                                   "mid\xC2\xB7"
                                   "dot",
                                   "e\xCC\x81"}) {
        SCOPED_TRACE(name);
        try {
            (void)handle.listen(name, [](const Event&) {});
            // ADD_FAILURE rather than FAIL so the loop goes on to the next name.
            ADD_FAILURE() << "no stop";
        } catch (const base::FatalStop& stop) {
            EXPECT_EQ(stop.message(),
                      "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name);
        }
    }
    // Letters and digits of any script pass, and so does the room-link event.
    for (const std::string name : {"deep-link://new-url", "half\xC2\xBD", "\xE4\xBA\x8B"}) {
        SCOPED_TRACE(name);
        // An accepted name gets an id and can be removed again.
        const EventId id = handle.listen(name, [](const Event&) {});
        handle.unlisten(id);
    }
}

TEST_F(AppTest, WorkRunsOnWorkersAndComesBackToTheMainThread) {
    AppBuilder b = builder();
    std::thread::id worker;
    std::thread::id back;
    std::optional<std::string> worker_name;
    b.setup([&](const AppHandle& app) -> Result<void> {
        // spawn runs the work on a worker thread named "brevix-worker"; run_on_main then brings
        // the restart request back to the main thread.
        app.spawn([&, app] {
            worker = std::this_thread::get_id();
            worker_name = base::current_thread_name();
            app.run_on_main([&, app] {
                back = std::this_thread::get_id();
                app.request_restart();
            });
        });
        return {};
    });
    const std::unique_ptr<App> app = build(std::move(b));
    ASSERT_NE(app, nullptr);
    // A restart request ends the loop with kRestartExitCode and leaves restart_requested set.
    EXPECT_EQ(app->run(), kRestartExitCode);
    EXPECT_TRUE(app->handle().restart_requested());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(worker_name, "brevix-worker");
    EXPECT_EQ(back, std::this_thread::get_id());
    // The loop is gone: nothing more can be queued.
    EXPECT_FALSE(app->handle().run_on_main([] {}));
}

}  // namespace
}  // namespace brevix::shell
