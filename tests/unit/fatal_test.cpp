/*
 * Tests the failure report and the stops that use it. format_failure_report builds the head line
 * and the message line. write_failure_report prints them to stderr, then adds either a backtrace
 * note or a backtrace, depending on kBacktraceVariable and whether the process has already
 * reported. run_guarded turns a fatal stop into kFatalStopExitCode after unwinding, and
 * alloc_error_stop ends the process. The reported flag is process-wide, so each test sets it
 * through detail::set_reported before printing.
 */
#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "base/thread_name.hpp"
#include "shell/environment.hpp"

namespace brevix::base {
namespace {

// A fixed location whose file name has a backslash, so the expected reports show it verbatim as
// "src\lib:71:14".
constexpr SourceLocation kWhere{"src\\lib", 71, 14};

// Sets the backtrace switch for one test and puts back what was there.
class BacktraceSwitch {
public:
    // Saves the current value before setting it; std::nullopt unsets the variable. The destructor
    // restores the saved value, or the unset state, and ignores the result.
    explicit BacktraceSwitch(std::optional<std::string> value)
        : m_saved(shell::environment_variable(kBacktraceVariable)) {
        EXPECT_TRUE(shell::set_environment_variable(kBacktraceVariable, value).ok());
    }
    ~BacktraceSwitch() { (void)shell::set_environment_variable(kBacktraceVariable, m_saved); }
    BacktraceSwitch(const BacktraceSwitch&) = delete;
    BacktraceSwitch& operator=(const BacktraceSwitch&) = delete;

private:
    std::optional<std::string> m_saved;
};

std::string captured_report(std::string_view message) {
    testing::internal::CaptureStderr();
    write_failure_report(message, kWhere);
    return testing::internal::GetCapturedStderr();
}

TEST(FailureReport, HasTheHeadLineAndTheMessageLine) {
    EXPECT_EQ(format_failure_report(std::string("main"), 4242, "unable to start", kWhere),
              "\nthread 'main' (4242) panicked at src\\lib:71:14:\nunable to start\n");
    EXPECT_EQ(format_failure_report(std::nullopt, 7, "m", {"a.cpp", 1, 2}),
              "\nthread '<unnamed>' (7) panicked at a.cpp:1:2:\nm\n");
}

// Runs in its own thread so the head line carries a chosen name and that thread's OS id. Guard's
// destructor proves the stack unwound through the body. The catch proves the stop passes handlers
// of std::exception. set_reported(true) keeps the note out of the expected text.
TEST(FatalStop, WritesTheReportOfTheCallingThreadAndUnwinds) {
    const BacktraceSwitch off(std::nullopt);
    detail::set_reported(true);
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

// After set_reported(false), only the first report ends with the note. A thread without a name
// shows as "<unnamed>".
TEST(FailureReport, OnlyTheProcesssFirstEndsWithTheBacktraceNote) {
    const BacktraceSwitch off(std::nullopt);
    detail::set_reported(false);
    const std::string first = captured_report("first");
    const std::string second = captured_report("second");
    const std::string head = "\nthread '" + current_thread_name().value_or("<unnamed>") + "' (" +
                             std::to_string(current_thread_os_id()) + ") panicked at src\\lib:71:14:\n";
    EXPECT_EQ(first, head + "first\nnote: set BREVIX_BACKTRACE=1 in the environment to see a backtrace\n");
    EXPECT_EQ(second, head + "second\n");
}

// Only "1" and "full" turn the backtrace on. Unset, empty and "0" give the note instead. Each case
// clears the reported flag so that the note would appear whenever the backtrace is off.
TEST(FailureReport, TheSwitchBringsABacktraceInPlaceOfTheNote) {
    // The report's own lines, then at least one frame.
    const std::regex with_backtrace(
        "\nthread '[^\n]*' \\([0-9]+\\) panicked at src\\\\lib:71:14:\nm\n"
        "stack backtrace:\n([^\n]+\n)+");
    const std::string note(kBacktraceNote);
    const struct {
        std::optional<std::string> value;
        bool backtrace;
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"full", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const BacktraceSwitch set(c.value);
        detail::set_reported(false);
        const std::string report = captured_report("m");
        EXPECT_EQ(std::regex_match(report, with_backtrace), c.backtrace) << report;
        EXPECT_EQ(report.ends_with("\nm\n" + note), !c.backtrace) << report;
    }
}

// Windows ends through the fail-fast service; the Wine tests watch that
// process from outside.
#ifndef _WIN32
TEST(ImmediateStopDeathTest, WritesOnlyTheAllocationReport) {
    // The threadsafe style runs each death statement in a freshly started child, which inherits
    // the environment set by the switch here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BacktraceSwitch off(std::nullopt);
    EXPECT_DEATH(alloc_error_stop(1234),
                 "^memory allocation of 1234 bytes failed\n"
                 "note: set BREVIX_BACKTRACE=1 in the environment to see a backtrace\n$");
    // After an earlier report of the process, without the note.
    EXPECT_DEATH(
        {
            detail::set_reported(true);
            alloc_error_stop(18446744073709551615u);
        },
        "^memory allocation of 18446744073709551615 bytes failed\n$");
    // With the switch at "1" the report ends with a backtrace instead of the note.
    const BacktraceSwitch on("1");
    EXPECT_DEATH(alloc_error_stop(7), "^memory allocation of 7 bytes failed\nstack backtrace:\n.+$");
}
#endif

// A name longer than fifteen bytes comes back whole. A fresh thread has no name, and OS ids differ
// between threads.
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
