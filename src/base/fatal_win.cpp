#include <windows.h>

#include <cstdint>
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

bool backtraces_enabled() noexcept {
    // kBacktraceVariable; read into the stack, as the allocation report must.
    wchar_t value[4];
    const DWORD length = ::GetEnvironmentVariableW(L"BREVIX_BACKTRACE", value, 4);
    // A longer value leaves the buffer untouched and returns the size it needs.
    if (length == 0) return false;
    return length >= 4 || !(length == 1 && value[0] == L'0');
}

// The toolchain writes its debugging information in a form the system's
// symbol services cannot read, so frames are given as module and offset,
// which addr2line turns into names.
void write_backtrace() noexcept {
    void* frames[62];
    const USHORT count = ::RtlCaptureStackBackTrace(1, 62, frames, nullptr);
    write_standard_error("stack backtrace:\n");
    for (USHORT i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        // Past the thread's first frame some unwinders go on with rubbish;
        // the lowest 64 KiB of the address space are never mapped.
        if (address < 0x10000) break;
        char line[MAX_PATH * 3 + 64];
        int length = 0;
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH];
        if (::GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCWSTR>(frames[i]), &module) &&
            ::GetModuleFileNameW(module, path, MAX_PATH) > 0) {
            const wchar_t* name = path;
            for (const wchar_t* c = path; *c != L'\0'; ++c)
                if (*c == L'\\' || *c == L'/') name = c + 1;
            char name_utf8[MAX_PATH * 3];
            if (::WideCharToMultiByte(CP_UTF8, 0, name, -1, name_utf8, sizeof name_utf8, nullptr, nullptr) ==
                0)
                name_utf8[0] = '\0';
            length = std::snprintf(
                line, sizeof line, "%4u: %s+0x%llx\n", static_cast<unsigned>(i), name_utf8,
                static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
        } else {
            length = std::snprintf(line, sizeof line, "%4u: 0x%llx\n", static_cast<unsigned>(i),
                                   static_cast<unsigned long long>(address));
        }
        if (length > 0) write_standard_error(std::string_view(line, static_cast<std::size_t>(length)));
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
