#include "base/fatal.hpp"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "base/thread_name.hpp"

namespace brevix::base {

namespace {

void on_failed_new() {
    alloc_error_stop(std::nullopt);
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
    // One write, so that reports of two threads cannot interleave.
    write_standard_error(
        format_failure_report(current_thread_name(), current_thread_os_id(), message, where));
}

void fatal_stop(std::string_view message, SourceLocation where) {
    write_failure_report(message, where);
    throw FatalStop(std::string(message));
}

void failed_step_stop(std::string_view error, SourceLocation where) {
    std::string message(kFailedStepText);
    message += ": ";
    message += error;
    fatal_stop(message, where);
}

void alloc_error_stop(std::optional<std::size_t> size) noexcept {
    // Memory is short: format into the stack, allocate nothing.
    char buffer[96];
    int length = 0;
    if (size) {
        length = std::snprintf(buffer, sizeof buffer, "memory allocation of %zu bytes failed\n", *size);
    } else {
        length = std::snprintf(buffer, sizeof buffer, "memory allocation failed\n");
    }
    if (length > 0) write_standard_error(std::string_view(buffer, static_cast<std::size_t>(length)));
    fail_fast();
}

std::new_handler install_alloc_error_stop() noexcept {
    return std::set_new_handler(on_failed_new);
}

}  // namespace brevix::base
