// The program's start-up routine with changes for tests, chosen by options:
//   --no-web-view     windows without a browser behind them
//   --fail-facility   one more facility, whose set-up fails
// It writes "invoke-key: <key>" to standard error when the builder exists,
// and from the set-up hook whether the window `main` exists by then and
// carries an icon.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "lib.hpp"
#include "shell/main_thread.hpp"

namespace {

class FailingFacility final : public brevix::shell::Facility {
public:
    std::string_view name() const override { return "failing"; }
    brevix::shell::Result<void> setup(const brevix::shell::AppHandle&, const nlohmann::json&) override {
        return brevix::shell::Error{"the test facility refuses to start"};
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool web_views = true;
    bool fail_facility = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-web-view") == 0) web_views = false;
        if (std::strcmp(argv[i], "--fail-facility") == 0) fail_facility = true;
    }
    brevix::detail::RunSeams seams;
    seams.adjust_builder = [&](brevix::shell::AppBuilder& builder) {
        std::fprintf(stderr, "invoke-key: %s\n", builder.invoke_key().c_str());
        std::fflush(stderr);
        if (!web_views) {
            brevix::shell::Platform platform;
            platform.create_web_views = false;
            builder.platform(std::move(platform));
        }
        if (fail_facility) builder.facility(std::make_unique<FailingFacility>());
        builder.setup([hook = builder.setup_hook()](const brevix::shell::AppHandle& app) {
            const auto window = app.webview_window_by_label("main");
            const HWND native = window ? static_cast<HWND>(window->native_handle()) : nullptr;
            const bool exists = native != nullptr && ::IsWindow(native);
            std::fprintf(stderr, "setup: window main %s\n", exists ? "exists" : "missing");
            // Wine answers WM_GETICON only inside the window's own process.
            const bool icon = exists && ::SendMessageW(native, WM_GETICON, ICON_BIG, 0) != 0;
            std::fprintf(stderr, "setup: window icon %s\n", icon ? "set" : "none");
            std::fflush(stderr);
            return hook(app);
        });
    };
    return brevix::shell::run_main_thread([&] { brevix::detail::run_with(seams); });
}
