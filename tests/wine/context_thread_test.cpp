// The context step's ways of ending the process, watched from outside: the
// exit status and every byte written to standard error.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handle.hpp"
#include "shell/win_text.hpp"
#include "support/child_process.hpp"

namespace brevix::win32 {
namespace {

using test_support::FinishedRun;

// The context's stops come within seconds; a backtrace takes the longest.
constexpr std::chrono::seconds kRunLimit{120};

// Runs context_stop.exe with the mode as its only argument and waits up to kRunLimit; an empty
// backtrace takes BREVIX_BACKTRACE out of the environment instead of setting it to an empty value.
FinishedRun run_context_stop(const std::wstring& mode, const std::wstring& backtrace = L"") {
    // The switch as the case sets it, or taken out.
    const std::vector<wchar_t> environment =
        backtrace.empty() ? test_support::environment_block({}, {L"BREVIX_BACKTRACE"})
                          : test_support::environment_block({{L"BREVIX_BACKTRACE", backtrace}});
    // Standard error is captured apart from standard output, so each test can check both streams
    // exactly.
    return test_support::run_to_end(
        L"\"" + test_support::test_program_folder() + L"context_stop.exe\" " + mode, kRunLimit, environment,
        CREATE_NO_WINDOW, /*separate_error=*/true);
}

// Thread identifiers differ from run to run.
std::string without_thread_ids(const std::string& text) {
    // Turns, say, "'main' (4242) panicked" into "'main' (ID) panicked"; only digits in parentheses
    // between a closing quote and " panicked" are replaced.
    return std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (ID) panicked");
}

// Without the switch, this note closes every report, whether it follows a panic message or an
// allocation line.
constexpr std::string_view kNote = "note: set BREVIX_BACKTRACE=1 in the environment to see a backtrace\n";

TEST(ContextStop, AFatalStopWhileBuildingEndsWith101AndTwoReports) {
    const FinishedRun run = run_context_stop(L"fatal");
    EXPECT_EQ(run.exit_code, 101u);
    // The report starts with a newline, and the thread name shows that the panic came on the
    // context's own thread rather than on main.
    EXPECT_EQ(without_thread_ids(run.err),
              "\nthread 'brevix: create generated context' (ID) panicked at src\\lib:71:14:\n"
              "a step on fixed data returned an error: empty identifier in the pre-release\n" +
                  std::string(kNote) +
                  "The Brevix shell's generated application context panicked while it was being created.\n");
    EXPECT_EQ(run.out, "");
}

TEST(ContextStop, AContextThreadThatCannotStartStopsTheMainThread) {
    const FinishedRun run = run_context_stop(L"thread-start");
    EXPECT_EQ(run.exit_code, 101u);
    // The rest of the message comes from the system, so only its head and its tail are fixed.
    const std::string head =
        "\nthread 'main' (ID) panicked at src\\lib:71:14:\nunable to create thread with 8MiB stack: ";
    const std::string err = without_thread_ids(run.err);
    EXPECT_TRUE(err.starts_with(head)) << err;
    EXPECT_TRUE(err.ends_with(kNote)) << err;
    // Strips the note so that the pattern below can anchor on the end of the message line.
    const std::string head_and_message = err.substr(0, err.size() - kNote.size());
    EXPECT_TRUE(std::regex_search(head_and_message, std::regex("\\(out of memory, os error [0-9]+\\)\n$")))
        << err;
    // There are exactly four newlines: the leading one, the one after the location, the one after
    // the message and the note's own, so the message is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
}

TEST(ContextStop, AFailedAllocationEndsAtOnceThroughFailFastNamingItsSize) {
    const struct {
        const wchar_t* mode;
        const char* report;
    } cases[] = {
        {L"allocation", "memory allocation of 4611686018427387904 bytes failed\n"},
        {L"allocation-aligned", "memory allocation of 2305843009213693952 bytes failed\n"},
        {L"allocation-nothrow", "memory allocation of 1152921504606846979 bytes failed\n"},
        {L"allocation-vector", "memory allocation of 1152921504606846980 bytes failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shell::narrow(c.mode));
        const FinishedRun run = run_context_stop(c.mode);
        // A fail-fast end reports STATUS_STACK_BUFFER_OVERRUN rather than the panic's 101.
        EXPECT_EQ(run.exit_code, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
        // The report has no leading newline and no thread header, only the size line and the note.
        EXPECT_EQ(run.err, c.report + std::string(kNote));
        EXPECT_EQ(run.out, "");
    }
}

// With the switch on, each report is followed by the stopping thread's
// frames, named by module and offset, and no note.
TEST(ContextStop, TheBacktraceSwitchBringsTheFramesInPlaceOfTheNote) {
    // Matches a header and then one or more numbered lines, such as "  3: anything".
    const std::string frames = "stack backtrace:\n( *[0-9]+: [^\n]+\n)+";
    // At least one frame must lie in the test program itself, shown as its module plus a hex
    // offset.
    const std::regex own_frame("\n *[0-9]+: context_stop\\.exe\\+0x[0-9a-f]+\n");
    const struct {
        const wchar_t* mode;
        DWORD exit_code;
        // The pattern must match the whole of the error stream, so its dots, parentheses and
        // backslashes are escaped.
        std::string pattern;
    } cases[] = {
        {L"fatal", 101u,
         "\nthread 'brevix: create generated context' \\(ID\\) panicked at src\\\\lib:71:14:\n"
         "a step on fixed data returned an error: empty identifier in the pre-release\n" +
             frames +
             "The Brevix shell's generated application context panicked while it was being created\\.\n"},
        {L"allocation", static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN),
         "memory allocation of 4611686018427387904 bytes failed\n" + frames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shell::narrow(c.mode));
        const FinishedRun run = run_context_stop(c.mode, L"1");
        EXPECT_EQ(run.exit_code, c.exit_code);
        const std::string err = without_thread_ids(run.err);
        // regex_match fails if anything follows the frames, so this also proves that the note is
        // gone.
        EXPECT_TRUE(std::regex_match(err, std::regex(c.pattern))) << err;
        EXPECT_TRUE(std::regex_search(err, own_frame)) << err;
    }
    // "0" is off.
    EXPECT_EQ(run_context_stop(L"allocation", L"0").err,
              "memory allocation of 4611686018427387904 bytes failed\n" + std::string(kNote));
}

TEST(ContextStop, ABuiltContextReachesTheStartUpThread) {
    const FinishedRun run = run_context_stop(L"none");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.err, "");
    // The context's identifier is the only output, ending in CRLF.
    EXPECT_EQ(run.out, "example.brevix.meet\r\n");
}

}  // namespace
}  // namespace brevix::win32
