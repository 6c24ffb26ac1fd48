// Stops for broken invariants.
//
// A fatal stop writes a failure report to standard error and unwinds the
// stopping thread by throwing `FatalStop`, so that whatever the thread built
// is released in the reverse order of building. Only thread entry points
// catch it (see `run_guarded`); nothing else may, not even with catch (...).
//
// An immediate stop, for a failed allocation, writes its report and ends the
// process on the spot: nothing is unwound or released.
//
// Each report is followed by a backtrace when BREVIX_BACKTRACE is set to
// anything but "0"; otherwise the first report of the process ends with a
// note that says so, and later ones end without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace brevix::base {

struct SourceLocation {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    // The caller's place, as a default argument. Where the standard library
    // has no std::source_location (clang before 15 with libstdc++), the
    // compiler's builtins give the file and line, and no column.
#if defined(__cpp_lib_source_location)
    [[nodiscard]] static constexpr SourceLocation current(
        std::source_location where = std::source_location::current()) noexcept {
        return {where.file_name(), where.line(), where.column()};
    }
#else
    [[nodiscard]] static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                                          std::uint32_t line = __builtin_LINE()) noexcept {
        return {file, line, 0};
    }
#endif
};

// The exit code of a process whose start-up thread made a fatal stop.
inline constexpr int kFatalStopExitCode = 101;

// Leads the message of a fatal stop made because a step that cannot fail on
// its fixed input returned an error; the error's own text follows ": ".
inline constexpr std::string_view kFailedStepText = "a step on fixed data returned an error";

inline constexpr std::string_view kBacktraceVariable = "BREVIX_BACKTRACE";
inline constexpr std::string_view kBacktraceNote =
    "note: set BREVIX_BACKTRACE=1 in the environment to see a backtrace\n";

// The payload of a fatal stop. Deliberately not a std::exception, so that
// handlers for ordinary errors never take it.
class FatalStop {
public:
    explicit FatalStop(std::string message) : m_message(std::move(message)) {}
    [[nodiscard]] const std::string& message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// "\nthread '<name>' (<id>) panicked at <file>:<line>:<column>:\n<message>\n";
// an unnamed thread shows as "<unnamed>".
[[nodiscard]] std::string format_failure_report(const std::optional<std::string>& thread_name,
                                                std::uint64_t thread_id, std::string_view message,
                                                SourceLocation where);

// Writes the failure report for the calling thread to standard error, then
// the backtrace or, on the process's first report, the note.
void write_failure_report(std::string_view message, SourceLocation where);

[[noreturn]] void fatal_stop(std::string_view message, SourceLocation where);

// The fatal stop for a step that returned an error on fixed data.
[[noreturn]] void failed_step_stop(std::string_view error, SourceLocation where);

// The immediate stop for a failed allocation of `size` bytes. Allocates
// nothing.
[[noreturn]] void alloc_error_stop(std::size_t size) noexcept;

// While on, every failed allocation of the program's allocation functions
// (every form of `operator new`, the nothrow forms included; see
// allocation.hpp) is an immediate stop; while off they behave as the
// language says (the new handler, then std::bad_alloc or null).
// Process-wide; returns the previous setting.
bool set_alloc_error_stop(bool on) noexcept;
[[nodiscard]] bool alloc_error_stop_on() noexcept;

// Whether BREVIX_BACKTRACE asks for backtraces, read at each report.
[[nodiscard]] bool backtraces_enabled() noexcept;

// Writes "stack backtrace:" and the calling thread's frames, one a line, to
// standard error. Allocates nothing, so the allocation report may use it.
void write_backtrace() noexcept;

// Writes `text` to standard error as it is, "\n" included (no text-mode
// translation), in as few writes as the system allows.
void write_standard_error(std::string_view text) noexcept;

// Ends the process at once: the fail-fast service on Windows (code 7, a
// fatal application exit), std::abort natively.
[[noreturn]] void fail_fast() noexcept;

// Runs a thread's body and turns a fatal stop that leaves it into the exit
// code 101; 0 when the body returned.
template <typename Body>
[[nodiscard]] int run_guarded(Body&& body) {
    try {
        std::forward<Body>(body)();
        return 0;
    } catch (const FatalStop&) {
        return kFatalStopExitCode;
    }
}

namespace detail {

// Whether a report was written in this process, and so whether the next one
// leaves out the note; for tests that compare reports word for word.
void set_reported(bool reported) noexcept;

}  // namespace detail

}  // namespace brevix::base
