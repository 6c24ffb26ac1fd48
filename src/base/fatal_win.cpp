#include <windows.h>

#include <cstdio>

#include "base/fatal.hpp"

namespace brevix::base {

// Straight to the handle: the C runtime's text mode would turn each "\n" of a
// report into "\r\n".
void write_standard_error(std::string_view text) noexcept {
    std::fflush(stderr);
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(text.size() < 0x10000000 ? text.size() : 0x10000000);
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

// The fail-fast service (the "int 0x29" of __fastfail, which this toolchain's
// headers lack) raises a non-continuable exception that bypasses every
// handler, so nothing of the process runs after it.
void fail_fast() noexcept {
    asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
    // Only reached where the service is missing.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_unreachable();
}

}  // namespace brevix::base
