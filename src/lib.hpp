// Start-up of the program.
#pragma once

#include <functional>

#include "shell/app.hpp"

namespace brevix {

// The program's entry: prepares the main thread and calls `run`. Returns
// only the exit code of a fatal stop that left `run` (101).
int entry_main();

// The start-up routine: builds the application and runs its event loop on
// the calling thread, which must be the process's initial thread. The
// process ends inside; control never comes back.
[[noreturn]] void run();

namespace detail {

// Test programs start the same routine with their own changes: to the
// builder after the program's registrations and before the context is
// built, and to the built context before the application is built from it.
struct RunSeams {
    std::function<void(shell::AppBuilder&)> adjust_builder;
    std::function<void(context::ApplicationContext&)> adjust_context;
};

[[noreturn]] void run_with(const RunSeams& seams);

}  // namespace detail

}  // namespace brevix
