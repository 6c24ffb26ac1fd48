#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/thread_name.hpp"

namespace brevix::base {
namespace {

constexpr SourceLocation kWhere{"src\\lib", 71, 14};

TEST(FailureReport, HasTheHeadLineAndTheMessageLine) {
    EXPECT_EQ(format_failure_report(std::string("main"), 4242, "unable to start", kWhere),
              "\nthread 'main' (4242) panicked at src\\lib:71:14:\nunable to start\n");
    EXPECT_EQ(format_failure_report(std::nullopt, 7, "m", {"a.cpp", 1, 2}),
              "\nthread '<unnamed>' (7) panicked at a.cpp:1:2:\nm\n");
}

TEST(FatalStop, WritesTheReportOfTheCallingThreadAndUnwinds) {
    std::string report;
    std::string payload;
    bool released = false;
    std::uint64_t thread_id = 0;
    std::thread worker([&] {
        set_current_thread_name("worker: fatal stop test");
        thread_id = current_thread_os_id();
        testing::internal::CaptureStderr();
        const int code = run_guarded([&] {
            struct Guard {
                bool& released;
                ~Guard() { released = true; }
            } guard{released};
            try {
                failed_step_stop("bad input", kWhere);
            } catch (const std::exception&) {
                ADD_FAILURE() << "a fatal stop must pass handlers of ordinary errors";
            }
        });
        report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, kFatalStopExitCode);
    });
    worker.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(report, "\nthread 'worker: fatal stop test' (" + std::to_string(thread_id) +
                          ") panicked at src\\lib:71:14:\n" + std::string(kFailedStepText) + ": bad input\n");
}

TEST(FatalStop, GuardReturnsZeroWhenTheBodyReturns) {
    bool ran = false;
    EXPECT_EQ(run_guarded([&] { ran = true; }), 0);
    EXPECT_TRUE(ran);
}

// Windows ends through the fail-fast service; the Wine tests watch that
// process from outside.
#ifndef _WIN32
TEST(ImmediateStopDeathTest, WritesOnlyTheAllocationReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(alloc_error_stop(1234), "^memory allocation of 1234 bytes failed\n$");
    EXPECT_DEATH(alloc_error_stop(std::nullopt), "^memory allocation failed\n$");
}
#endif

TEST(ThreadName, IsPerThreadAndKeptInFull) {
    const std::string long_name = "brevix: a name longer than fifteen bytes";
    std::optional<std::string> seen_inside;
    std::optional<std::string> seen_fresh;
    std::uint64_t inner_id = 0;
    std::thread named([&] {
        set_current_thread_name(long_name);
        seen_inside = current_thread_name();
        inner_id = current_thread_os_id();
    });
    named.join();
    std::thread fresh([&] { seen_fresh = current_thread_name(); });
    fresh.join();
    EXPECT_EQ(seen_inside, long_name);
    EXPECT_EQ(seen_fresh, std::nullopt);
    EXPECT_NE(inner_id, current_thread_os_id());
}

}  // namespace
}  // namespace brevix::base
