// What the process knew about itself when it started, taken by a static
// initialiser before the entry function runs: which thread is the initial
// one, the running executable and the arguments. A relaunch repeats them.
#pragma once

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/result.hpp"

namespace brevix::shell {

struct StartupSnapshot {
    std::thread::id initial_thread;
    // The executable's final path name; the failure's text when there is none.
    Result<std::filesystem::path> executable = Error{"not taken"};
    // The program path first, as the process was started; UTF-8.
    std::vector<std::string> arguments;
};

[[nodiscard]] const StartupSnapshot& startup_snapshot();

// Starts the executable again with the arguments after the program path,
// inheriting the working folder, the environment and the standard handles,
// and does not wait for it. False when no new process was started.
bool relaunch(const StartupSnapshot& snapshot);

namespace detail {
[[nodiscard]] StartupSnapshot take_startup_snapshot();
}  // namespace detail

}  // namespace brevix::shell
