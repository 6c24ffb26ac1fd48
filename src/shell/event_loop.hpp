// The shell's event loop: the main thread's message loop, with a queue that
// any thread may post work to.
#pragma once

#include <functional>
#include <memory>

namespace brevix::shell {

using Task = std::function<void()>;

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Thread-safe. False once the loop has ended; the task is then dropped.
    virtual bool post(Task task) = 0;
    // Runs until quit, on the thread that created the loop; returns the code
    // of the first quit. Tasks still queued at the end are dropped.
    virtual int run() = 0;
    // Thread-safe; the first code wins.
    virtual void quit(int code) = 0;
};

// The platform's loop: a Win32 message loop on Windows.
[[nodiscard]] std::unique_ptr<EventLoop> create_event_loop();

// The shell's clean-up before the process ends, also without leaving the
// event loop (a second start, an install): the program's notification-area
// icons go, which the shell would otherwise keep showing for a process that
// is gone, and what the program wrote to its standard streams goes out. Any
// thread may call it; the program can go on after it.
void cleanup_before_exit() noexcept;

namespace detail {

// Runs one task of the loop. A fatal stop inside it has written its report
// already and ends the process with 101; so does any other exception, after
// a report of its own: nothing may unwind through the loop.
void run_loop_task(const Task& task) noexcept;

// Ends the process at once with the code, after the clean-up before exit.
[[noreturn]] void exit_process(int code) noexcept;

// The platform's part of the clean-up before exit.
void platform_cleanup_before_exit() noexcept;

}  // namespace detail

}  // namespace brevix::shell
