/*
 * Builds and writes failure reports for both kinds of stop: a fatal stop formats the report,
 * writes it and throws FatalStop, while the allocation stop formats into a stack buffer and ends
 * the process through fail_fast. One process-wide flag, claimed by the first report, decides
 * whether the backtrace note is added; a second flag holds the allocation-stop setting.
 */
#include "base/fatal.hpp"

#include <atomic>
#include <cstdio>

#include "base/thread_name.hpp"

namespace brevix::base {

namespace {

// Only the first exchange anywhere in the process sees false; after that it stays true unless
// detail::set_reported clears it.
std::atomic<bool> g_reported{false};
std::atomic<bool> g_alloc_error_stop{false};

// True for the first report of the process only.
bool first_report() noexcept {
    return !g_reported.exchange(true);
}

}  // namespace

std::string format_failure_report(const std::optional<std::string>& thread_name, std::uint64_t thread_id,
                                  std::string_view message, SourceLocation where) {
    std::string report = "\nthread '";
    report += thread_name ? std::string_view(*thread_name) : std::string_view("<unnamed>");
    report += "' (";
    report += std::to_string(thread_id);
    report += ") panicked at ";
    report += where.file;
    report += ':';
    report += std::to_string(where.line);
    report += ':';
    report += std::to_string(where.column);
    report += ":\n";
    report += message;
    report += '\n';
    return report;
}

void write_failure_report(std::string_view message, SourceLocation where) {
    std::string report = format_failure_report(current_thread_name(), current_thread_os_id(), message, where);
    // Claimed even when backtraces are on, so a later report made with them off still leaves the
    // note out.
    const bool first = first_report();
    const bool backtrace = backtraces_enabled();
    if (!backtrace && first) report += kBacktraceNote;
    // One write, so that reports of two threads cannot interleave.
    write_standard_error(report);
    if (backtrace) write_backtrace();
}

void fatal_stop(std::string_view message, SourceLocation where) {
    write_failure_report(message, where);
    // FatalStop keeps its own copy, since the view may point into a local such as the message
    // built in failed_step_stop.
    throw FatalStop(std::string(message));
}

void failed_step_stop(std::string_view error, SourceLocation where) {
    std::string message(kFailedStepText);
    message += ": ";
    message += error;
    // For an error "x" the message reads kFailedStepText, then ": x".
    fatal_stop(message, where);
}

void alloc_error_stop(std::size_t size) noexcept {
    // Memory is short: format into the stack, allocate nothing.
    char buffer[64];
    // The longest text, with a 20-digit size, is 55 bytes, so the 64-byte buffer never truncates
    // it.
    const int length = std::snprintf(buffer, sizeof buffer, "memory allocation of %llu bytes failed\n",
                                     static_cast<unsigned long long>(size));
    // A negative length means formatting failed; then no message is written.
    if (length > 0) write_standard_error(std::string_view(buffer, static_cast<std::size_t>(length)));
    // Unlike write_failure_report, the note or backtrace goes out in a separate write after the
    // message.
    const bool first = first_report();
    if (backtraces_enabled()) {
        write_backtrace();
    } else if (first) {
        write_standard_error(kBacktraceNote);
    }
    fail_fast();
}

bool set_alloc_error_stop(bool on) noexcept {
    // Returns the previous setting, so a caller can restore it afterwards.
    return g_alloc_error_stop.exchange(on);
}

bool alloc_error_stop_on() noexcept {
    // Relaxed order suffices because only the flag's own value is read.
    return g_alloc_error_stop.load(std::memory_order_relaxed);
}

namespace detail {

void set_reported(bool reported) noexcept {
    g_reported.store(reported);
}

}  // namespace detail

}  // namespace brevix::base
