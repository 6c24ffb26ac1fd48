#include "lib.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "context/embedded_assets.hpp"
#include "shell/bridge.hpp"
#include "shell/context_thread.hpp"
#include "shell/event_loop.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/facilities/notification.hpp"
#include "shell/facilities/opener.hpp"
#include "shell/facilities/process.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/facilities/window_state.hpp"
#include "shell/main_thread.hpp"
#include "shell/room_link.hpp"
#include "shell/startup_snapshot.hpp"
#include "stream/invoke_handler.hpp"
#include "stream/streamer.hpp"

namespace brevix {

namespace {

// Where the start-up routine's own stops are reported.
constexpr base::SourceLocation kRunLocation{"src\\lib", 112, 10};

inline constexpr std::string_view kBuildFailurePrefix = "error while running Brevix: ";

// The program's own callbacks; room links come in through them.

// A later start of the program has handed over its arguments: a room link
// among them is announced (and so handled before this goes on), and the
// window comes forward either way. The working folder is not used.
void second_instance_callback(const shell::AppHandle& app, std::vector<std::string> arguments,
                              std::string working_folder) {
    (void)working_folder;
    if (shell::facilities::DeepLinkState* deep_link = shell::facilities::deep_link_state_lookup(app))
        shell::facilities::forward_args_to_deep_link(app, *deep_link, arguments);
    const std::optional<shell::WindowHandle> window =
        shell::webview_window_by_label(app, context::kMainWindowLabel);
    if (!window) return;
    (void)shell::window_unminimize(*window);
    (void)shell::window_set_focus(*window);
}

// Links come from the event for the rest of the process, and from the start
// once. The listener is in place before the start links are read; both run
// on the main thread, so no hand-over falls between them.
shell::Result<void> setup_hook(const shell::AppHandle& app) {
    const shell::facilities::DeepLinkState* deep_link = shell::facilities::deep_link_state_lookup(app);
    if (deep_link == nullptr) {
        base::fatal_stop("the URL-scheme facility is not registered", {__FILE__, __LINE__, 0});
    }
    (void)app.listen(
        std::string(shell::facilities::kDeepLinkEventName),
        [listener_app = app](const shell::Event& event) { shell::deep_link_listener(listener_app, event); });
    if (const auto links = shell::facilities::deep_link_start_urls(*deep_link)) {
        for (const base::Url& link : *links)
            shell::open_room_link(app, link);
    }
    return {};
}
}  // namespace

int entry_main() {
    return shell::run_main_thread([] { run(); });
}

void run() {
    detail::run_with({});
}

namespace detail {

void run_with(const RunSeams& seams) {
    using namespace shell::facilities;
    UpdaterFacility::Options updater_options;
    updater_options.cleanup_before_exit = [](const shell::AppHandle&) { shell::cleanup_before_exit(); };
    shell::AppBuilder builder;
    builder.facility(std::make_unique<SingleInstanceFacility>(second_instance_callback))
        .facility(std::make_unique<DeepLinkFacility>())
        .facility(std::make_unique<WindowStateFacility>(WindowStateFacility::Options{
            .file_name = ".window-state.json", .state_flags = WindowStateFacility::kAll}))
        .facility(std::make_unique<UpdaterFacility>(std::move(updater_options)))
        .facility(std::make_unique<ProcessFacility>())
        .facility(std::make_unique<OpenerFacility>())
        .facility(std::make_unique<NotificationFacility>());
    builder.manage(std::make_shared<stream::Streamer>());
    builder.invoke_handler(stream::invoke_handler);
    builder.setup(setup_hook);
    if (seams.adjust_builder) seams.adjust_builder(builder);

    context::ApplicationContext context = shell::context_step(context::EmbeddedAssets{});
    if (seams.adjust_context) seams.adjust_context(context);
    // The access tables move into the one authority that judges every page
    // call for the rest of the process.
    auto authority = std::make_shared<context::AccessAuthority>(std::move(context.authority));
    builder.bridge([authority](shell::BridgeParts parts) {
        return shell::make_script_bridge(std::move(parts), authority);
    });

    shell::Result<std::unique_ptr<shell::App>> built = std::move(builder).build(std::move(context));
    if (!built) base::fatal_stop(std::string(kBuildFailurePrefix) + built.error(), kRunLocation);
    // Never released: the process ends below, and nothing may rely on it.
    shell::App& app = *built.value().release();
    const int code = app.run();
    if (app.handle().restart_requested()) {
        (void)shell::relaunch(shell::startup_snapshot());
        shell::detail::exit_process(0);
    }
    shell::detail::exit_process(code);
}

}  // namespace detail

}  // namespace brevix
