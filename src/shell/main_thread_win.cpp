// A thread that overflows its stack gets one line that names it before the
// process ends; the guarantee leaves the handler enough stack to write it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/thread_name.hpp"
#include "shell/main_thread.hpp"

namespace brevix::shell::detail {

namespace {

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    const std::optional<std::string> name = base::current_thread_name();
    std::fprintf(stderr, "\nthread '%s' has overflowed its stack\nfatal runtime error: stack overflow\n",
                 name ? name->c_str() : "<unknown>");
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void install_stack_overflow_report() {
    ::AddVectoredExceptionHandler(0, on_exception);
    ULONG guarantee = kStackGuaranteeBytes;
    ::SetThreadStackGuarantee(&guarantee);
}

}  // namespace brevix::shell::detail
