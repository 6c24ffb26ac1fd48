/*
 * Tests for running the application context construction on its own named thread and reporting how
 * it ended. run_context_thread returns a ContextThreadResult whose state is Finished, Panicked or
 * Pending; take() moves the outcome out. Failures inside the step come back as a base::FatalStop
 * and print a failure report to stderr with the thread's name, its OS id and
 * kContextGenerationLocation. set_reported(true) marks a report as already made, which keeps the
 * backtrace note out. A failure to start the thread is a fatal stop of the caller instead.
 * context_step ends the whole process with code 101.
 */
#include "shell/context_thread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/thread_name.hpp"
#include "context/release_trace.hpp"

namespace brevix::shell {
namespace {

using context::ApplicationContext;
using context::EmbeddedAssets;

// Keeps the names of released pieces in the order the release trace reports them.
class ReleaseRecorder : public context::detail::ReleaseObserver {
public:
    void released(std::string_view piece) noexcept override { pieces.emplace_back(piece); }
    std::vector<std::string> pieces;
};

// The real construction with a broken version text, watched from the
// context thread it runs on.
ContextBuildStep failing_version_step(ReleaseRecorder& recorder, std::string& thread_name,
                                      std::uint64_t& thread_id) {
    // The step captures the caller's objects by reference; the tests read them right after
    // run_context_thread returns, so that call has already finished with them.
    return [&](EmbeddedAssets assets) {
        // Installed from inside the step, so it is in place before the construction begins.
        context::detail::set_release_observer(&recorder);
        thread_name = base::current_thread_name().value_or("<none>");
        thread_id = base::current_thread_os_id();
        context::detail::ContextInputs inputs;
        // The trailing hyphen leaves an empty pre-release identifier, which makes the construction
        // fail on otherwise fixed data.
        inputs.version_text = "0.2.2-";
        // An icon loader that finds no image.
        inputs.load_icon = [] { return std::optional<context::RgbaImage>(); };
        return context::detail::application_context(std::move(assets), inputs);
    };
}

TEST(ContextThread, HandsTheFinishedContextBackOnce) {
    std::string thread_name;
    ContextThreadResult result =
        run_context_thread(EmbeddedAssets{}, {[&](EmbeddedAssets assets) {
                               thread_name = base::current_thread_name().value_or("");
                               return context::application_context(std::move(assets));
                           }});
    EXPECT_EQ(thread_name, kContextThreadName);
    EXPECT_EQ(result.state(), ContextThreadResult::State::Finished);
    // Taking the outcome resets the state to Pending, as the last check shows.
    ContextThreadResult::Outcome outcome = result.take();
    ASSERT_TRUE(std::holds_alternative<ApplicationContext>(outcome));
    EXPECT_EQ(std::get<ApplicationContext>(outcome).configuration.identifier, "example.brevix.meet");
    EXPECT_EQ(result.state(), ContextThreadResult::State::Pending);
}

// In the tests below, an earlier report leaves the backtrace note out of the
// reports compared.

TEST(ContextThread, AFatalStopInTheConstructionComesBackAsPanicked) {
    // Marks a report as already made, so the captured report below has no backtrace note.
    base::detail::set_reported(true);
    ReleaseRecorder recorder;
    std::string thread_name;
    std::uint64_t thread_id = 0;
    testing::internal::CaptureStderr();
    ContextThreadResult result =
        run_context_thread(EmbeddedAssets{}, {failing_version_step(recorder, thread_name, thread_id)});
    const std::string report = testing::internal::GetCapturedStderr();

    EXPECT_EQ(thread_name, kContextThreadName);
    EXPECT_EQ(result.state(), ContextThreadResult::State::Panicked);
    // Layout: a blank line, then the thread name and OS id, the panic location, and the
    // failed-step text joined to the parser's message by ": ".
    EXPECT_EQ(report, "\nthread 'brevix: create generated context' (" + std::to_string(thread_id) +
                          ") panicked at src\\lib:71:14:\n" + std::string(base::kFailedStepText) +
                          ": empty identifier in the pre-release\n");
    // The pieces the construction had built before the version text failed, in the order they were
    // released.
    EXPECT_EQ(recorder.pieces, (std::vector<std::string>{"package product name", "assets", "configuration",
                                                         "version text copy", "path scope"}));
}

TEST(ContextThread, OtherFailuresOfTheConstructionAreFatalStopsToo) {
    // How each kind of escaping exception becomes a message: std::length_error becomes "capacity
    // overflow", other std exceptions keep their what() text, and any non-exception object gets a
    // fixed text.
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {"size overflow", [] { throw std::length_error("vector::reserve"); }, "capacity overflow"},
        {"other exception", [] { throw std::runtime_error("broken map"); }, "broken map"},
        {"foreign object", [] { throw 42; }, "an unknown exception left the construction"},
    };
    base::detail::set_reported(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t thread_id = 0;
        testing::internal::CaptureStderr();
        ContextThreadResult result =
            run_context_thread(EmbeddedAssets{}, {[&](EmbeddedAssets) -> ApplicationContext {
                                   thread_id = base::current_thread_os_id();
                                   c.fail();
                                   throw 0;
                               }});
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.state(), ContextThreadResult::State::Panicked);
        // Every failure is reported as coming from the context thread at the generation location,
        // whatever threw.
        EXPECT_EQ(report, base::format_failure_report(std::string(kContextThreadName), thread_id, c.message,
                                                      context::kContextGenerationLocation));
        auto outcome = result.take();
        ASSERT_TRUE(std::holds_alternative<base::FatalStop>(outcome));
        EXPECT_EQ(std::get<base::FatalStop>(outcome).message(), c.message);
    }
}

TEST(ContextThread, HasItsLargeStack) {
    // More than the default stack of a Windows thread (1 MiB) could hold.
    bool touched = false;
    ContextThreadResult result =
        run_context_thread(EmbeddedAssets{}, {[&](EmbeddedAssets assets) {
                               // 6 MiB on the stack; the volatile accesses at both ends keep the
                               // array from being optimised away, so a smaller stack would fault
                               // here.
                               volatile char deep[6 << 20];
                               deep[0] = 1;
                               deep[sizeof deep - 1] = 1;
                               touched = deep[0] + deep[sizeof deep - 1] == 2;
                               return context::application_context(std::move(assets));
                           }});
    EXPECT_TRUE(touched);
    EXPECT_EQ(result.state(), ContextThreadResult::State::Finished);
}

// A stack size of 1 << 62 bytes cannot be allocated, so the thread never starts and the step never
// runs.
TEST(ContextThread, AThreadThatCannotStartIsAFatalStopOfTheCaller) {
    base::detail::set_reported(true);
    bool ran = false;
    // Names the calling thread, because this report comes from the caller rather than from a
    // context thread.
    base::set_current_thread_name("main");
    testing::internal::CaptureStderr();
    std::string payload;
    try {
        (void)run_context_thread(EmbeddedAssets{},
                                 {[&](EmbeddedAssets assets) {
                                      ran = true;
                                      return context::application_context(std::move(assets));
                                  },
                                  std::size_t{1} << 62});
    } catch (const base::FatalStop& stop) {
        payload = stop.message();
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(payload.starts_with("unable to create thread with 8MiB stack: ")) << payload;
    EXPECT_TRUE(payload.find("os error ") != std::string::npos) << payload;
    EXPECT_EQ(report, base::format_failure_report(std::string("main"), base::current_thread_os_id(), payload,
                                                  context::kContextGenerationLocation));
}

// Ending the process is watched from outside: natively by a death test, on
// Windows by the Wine tests.
#ifndef _WIN32
TEST(ContextStepDeathTest, EndsTheProcessWith101AfterTheTwoReports) {
    // The threadsafe style re-runs the test binary for the child, as fork alone is unsafe once
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto step = [] {
        ReleaseRecorder recorder;
        std::string name;
        std::uint64_t id = 0;
        (void)context_step(EmbeddedAssets{}, {failing_version_step(recorder, name, id)});
    };
    // In a fresh process no report has been made yet, so the backtrace note appears. A final line
    // then names the failed context before the exit with 101.
    EXPECT_EXIT(step(), testing::ExitedWithCode(101),
                "^\nthread 'brevix: create generated context' \\([0-9]+\\) panicked at src\\\\lib:71:14:\n"
                "a step on fixed data returned an error: empty identifier in the pre-release\n"
                "note: set BREVIX_BACKTRACE=1 in the environment to see a backtrace\n"
                "The Brevix shell's generated application context panicked while it was being created.\n$");
}
#endif

TEST(ContextStep, ReturnsTheContextWhenItWasBuilt) {
    const ApplicationContext context = context_step(EmbeddedAssets{});
    EXPECT_EQ(context.configuration.identifier, "example.brevix.meet");
}

}  // namespace
}  // namespace brevix::shell
