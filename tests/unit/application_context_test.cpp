/*
 * Tests that building the application context stops the process when a step fails and releases,
 * newest first, exactly the pieces built up to that step, and that a successful build releases
 * only its temporaries. A ReleaseRecorder installs itself as this thread's release observer for as
 * long as it lives and collects the name of each released piece. failure_cases starts every case
 * from working inputs and changes one of them. The failure test runs each build under run_guarded
 * with stderr captured, then compares the exit code, the released names and the report text.
 */
#include "context/application_context.hpp"

#include <gtest/gtest.h>

#include "base/thread_name.hpp"
#include "context/release_trace.hpp"

namespace brevix::context {
namespace {

// Records what the construction releases, in order, on this thread.
class ReleaseRecorder : public detail::ReleaseObserver {
public:
    // Installing itself returns the observer it displaces, which the destructor puts back, so
    // nested recorders unwind in reverse order of creation.
    ReleaseRecorder() : m_previous(detail::set_release_observer(this)) {}
    ~ReleaseRecorder() { detail::set_release_observer(m_previous); }
    void released(std::string_view piece) noexcept override { pieces.emplace_back(piece); }
    std::vector<std::string> pieces;

private:
    detail::ReleaseObserver* m_previous;
};

// A one-pixel image; the success test compares the built context's icon with a fresh copy of it by
// value.
RgbaImage tiny_icon() {
    return RgbaImage{{1, 2, 3, 4}, 1, 1};
}

// Rebuilds the exact stderr text of a failed step: the failed-step prefix, ": ", the diagnostic
// and the context generation location. It reads the current thread's name and OS id, so it must
// run on the thread the failure was reported from.
std::string report_for(std::string_view error) {
    return base::format_failure_report(base::current_thread_name(), base::current_thread_os_id(),
                                       std::string(base::kFailedStepText) + ": " + std::string(error),
                                       kContextGenerationLocation);
}

struct FailureCase {
    const char* name;
    detail::ContextInputs inputs;
    std::string error;  // the failed step's diagnostic
    std::vector<std::string> released;
};

std::vector<FailureCase> failure_cases() {
    // Starts from inputs whose icon loader yields the tiny icon and whose authority builder
    // returns empty tables, then applies the one change the case needs, so each case fails at a
    // single step.
    const auto with = [](auto change) {
        detail::ContextInputs inputs;
        inputs.load_icon = [] { return std::optional<RgbaImage>(tiny_icon()); };
        inputs.build_authority = [] { return AccessControlTables{}; };
        change(inputs);
        return inputs;
    };
    const std::vector<std::string> after_configuration = {"assets", "configuration", "version text copy",
                                                          "path scope"};
    std::vector<FailureCase> cases;
    // Released names are listed newest first, so the later a step fails, the more names come
    // before the shared tail; here port 99999 is above 65535, and nothing parsed before it is
    // released.
    cases.push_back(
        {"first location parse",
         with([](auto& in) { in.development_location = "http://localhost:99999/"; }),
         "\"http://localhost:99999/\" is not a valid URL",
         {"application section", "application identifier", "version text", "product name", "path scope"}});
    // The space in the host makes this one fail; the development location parsed first is now the
    // newest piece, so it is released first.
    cases.push_back({"second location parse",
                     with([](auto& in) { in.front_end_location = "https://meet brevix/"; }),
                     "\"https://meet brevix/\" is not a valid URL",
                     {"development location", "application section", "application identifier", "version text",
                      "product name", "path scope"}});
    // "0.2" has no patch part; by this point the package product name and the default icon exist
    // and are released before the assets.
    cases.push_back({"version parse",
                     with([](auto& in) { in.version_text = "0.2"; }),
                     "unexpected end of text, expected the patch version",
                     {"package product name", "default window icon", "assets", "configuration",
                      "version text copy", "path scope"}});
    // With no icon loaded, "default window icon" drops out of the list, so only pieces that were
    // really built are released.
    cases.push_back({"version parse without an icon",
                     with([](auto& in) {
                         in.version_text = "00.2.2";
                         in.load_icon = [] { return std::optional<RgbaImage>(); };
                     }),
                     "leading zero in the major version",
                     {"package product name", "assets", "configuration", "version text copy", "path scope"}});
    cases.push_back({"authority",
                     with([](auto& in) {
                         // The lambda has no return statement; the case relies on failed_step_stop
                         // ending the step. The list begins with "package information" rather than
                         // "package product name", showing this step comes after the version
                         // parse.
                         in.build_authority = []() -> AccessControlTables {
                             base::failed_step_stop("invalid window pattern `[`", kContextGenerationLocation);
                         };
                     }),
                     "invalid window pattern `[`",
                     {"package information", "default window icon", "assets", "configuration",
                      "version text copy", "path scope"}});
    return cases;
}

TEST(ApplicationContextFailure, ReleasesWhatWasBuiltInReverseOrder) {
    // An earlier report leaves the backtrace note out.
    base::detail::set_reported(true);
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case starts each list empty and puts the previous observer back
        // when the iteration ends.
        ReleaseRecorder recorder;
        testing::internal::CaptureStderr();
        bool returned = false;
        // run_guarded hands back the exit code instead of ending the test process; returned stays
        // false when the build stopped inside it.
        const int code = base::run_guarded([&] {
            (void)detail::application_context(EmbeddedAssets{}, c.inputs);
            returned = true;
        });
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(returned);
        EXPECT_EQ(code, base::kFatalStopExitCode);
        EXPECT_EQ(recorder.pieces, c.released);
        EXPECT_EQ(report, report_for(c.error));
    }
}

// On success the pieces that end up in the context are kept, so only the two temporaries are
// reported as released.
TEST(ApplicationContext, ReleasesOnlyItsTemporariesOnSuccess) {
    ReleaseRecorder recorder;
    detail::ContextInputs inputs;
    inputs.load_icon = [] { return std::optional<RgbaImage>(tiny_icon()); };
    const ApplicationContext context = detail::application_context(EmbeddedAssets{}, inputs);
    EXPECT_EQ(recorder.pieces, (std::vector<std::string>{"version text copy", "path scope"}));
    EXPECT_EQ(context.default_window_icon, tiny_icon());
}

// A missing icon leaves default_window_icon empty without failing the build; the embedded assets
// still give one window definition.
TEST(ApplicationContext, IsBuiltWithoutAnIcon) {
    detail::ContextInputs inputs;
    inputs.load_icon = [] { return std::optional<RgbaImage>(); };
    const ApplicationContext context = detail::application_context(EmbeddedAssets{}, inputs);
    EXPECT_FALSE(context.default_window_icon);
    EXPECT_EQ(context.configuration.application.window_definitions.size(), 1u);
}

// Uses the public entry point. The configuration copy and the table size are taken before the
// move, so the checks compare the moved-to record with the original's contents.
TEST(ApplicationContext, MovingTheRecordTransfersEverything) {
    ApplicationContext context = application_context(EmbeddedAssets{});
    const ApplicationConfig configuration = context.configuration;
    const std::size_t allowed = context.authority.allowed_table.size();
    ApplicationContext moved = std::move(context);
    EXPECT_EQ(moved.configuration, configuration);
    EXPECT_EQ(moved.authority.allowed_table.size(), allowed);
}

}  // namespace
}  // namespace brevix::context
