/*
 * POSIX forms of the standard-error, backtrace and fail-fast primitives that the failure reports
 * rely on, using raw write and the execinfo backtrace functions.
 */
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/fatal.hpp"

namespace brevix::base {

void write_standard_error(std::string_view text) noexcept {
    // Flushes stdio's buffered stderr first, so earlier output stays ahead of the raw writes.
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        // An interrupted write is retried; any other error or a zero-byte write gives up silently.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool backtraces_enabled() noexcept {
    const char* value = std::getenv(kBacktraceVariable.data());
    // Unset, empty and exactly "0" all mean off.
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

void write_backtrace() noexcept {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    write_standard_error("stack backtrace:\n");
    // Straight to the descriptor: the symbols are not gathered in memory.
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void fail_fast() noexcept {
    std::abort();
}

}  // namespace brevix::base
