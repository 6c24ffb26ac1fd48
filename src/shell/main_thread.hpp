// The runtime's part of start-up on the process's initial thread, before the
// program's entry function runs.
#pragma once

#include <functional>
#include <string_view>

namespace brevix::shell {

inline constexpr std::string_view kMainThreadName = "main";
// Stack kept back for the stack-overflow report.
inline constexpr unsigned long kStackGuaranteeBytes = 20480;

// Names the thread "main", makes failed allocations immediate stops,
// installs the stack-overflow report and runs `body`. A fatal stop that
// leaves `body` gives the exit code 101; 0 when it returns.
[[nodiscard]] int run_main_thread(const std::function<void()>& body);

namespace detail {
// The stack-overflow report (Windows); nothing natively, where the
// sanitizers report overflows.
void install_stack_overflow_report();
}  // namespace detail

}  // namespace brevix::shell
