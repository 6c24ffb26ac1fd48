/*
 * Holds the shared clean-up before exit and the guard around each loop task. A task that throws
 * gets a report, unless it was a fatal stop, and the process then ends with kFatalStopExitCode.
 */
#include "shell/event_loop.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "base/fatal.hpp"

namespace brevix::shell {

void cleanup_before_exit() noexcept {
    detail::platform_cleanup_before_exit();
    // A null argument flushes every open C output stream.
    std::fflush(nullptr);
}

namespace detail {

void run_loop_task(const Task& task) noexcept {
    try {
        task();
        return;
    } catch (const base::FatalStop&) {
        // The report is out already.
    } catch (const std::exception& error) {
        base::write_failure_report(std::string("an exception left the event loop: ") + error.what(),
                                   {__FILE__, __LINE__, 0});
    } catch (...) {
        base::write_failure_report("an exception left the event loop", {__FILE__, __LINE__, 0});
    }
    // Reached only when the task threw, since a normal return leaves at the top.
    exit_process(base::kFatalStopExitCode);
}

}  // namespace detail

}  // namespace brevix::shell
