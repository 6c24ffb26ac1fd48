// CreateThread rather than std::thread: the toolchain's threads take a stack
// size only as a commit, while the context thread wants 8 MiB reserved and
// committed as it grows (STACK_SIZE_PARAM_IS_A_RESERVATION), and the system's
// error for a thread that cannot start comes straight from GetLastError.
#include <windows.h>

#include "platform/win32/handle.hpp"
#include "shell/context_thread.hpp"
#include "shell/win32_error.hpp"

namespace brevix::shell::detail {

namespace {

DWORD WINAPI thread_entry(LPVOID body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

std::string render_error(DWORD code) {
    const char* kind = "uncategorized";
    switch (code) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            kind = "out of memory";
            break;
        case ERROR_ACCESS_DENIED:
            kind = "permission denied";
            break;
        case ERROR_INVALID_PARAMETER:
            kind = "invalid input";
            break;
        default:
            break;
    }
    return win32_system_message(code) + " (" + kind + ", os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::string> run_thread_and_join(std::size_t stack_reservation,
                                               const std::function<void()>& body) {
    win32::UniqueHandle thread(::CreateThread(nullptr, stack_reservation, thread_entry,
                                              const_cast<std::function<void()>*>(&body),
                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return render_error(::GetLastError());
    ::WaitForSingleObject(thread.get(), INFINITE);
    return std::nullopt;
}

}  // namespace brevix::shell::detail
