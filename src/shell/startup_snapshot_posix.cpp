/*
 * Takes the start-up snapshot from /proc and relaunches through posix_spawn. The executable is
 * resolved from the /proc/self/exe link, and the arguments come from the NUL-separated
 * /proc/self/cmdline. relaunch starts the resolved executable with the recorded arguments and the
 * current environment and does not wait for it.
 */
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "shell/startup_snapshot.hpp"

extern char** environ;

namespace brevix::shell {

namespace detail {

StartupSnapshot take_startup_snapshot() {
    StartupSnapshot snapshot;
    snapshot.initial_thread = std::this_thread::get_id();
    std::error_code error;
    // canonical follows the /proc link to the real file; on failure the error's message is stored
    // instead.
    std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) {
        snapshot.executable = Error{error.message()};
    } else {
        snapshot.executable = std::move(executable);
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // For "a\0b\0" the loop collects "a" and "b" and stops when start reaches the size. A last
    // argument without a NUL is taken to the end. An empty or unreadable file gives no arguments.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        snapshot.arguments.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return snapshot;
}

}  // namespace detail

bool relaunch(const StartupSnapshot& snapshot) {
    if (!snapshot.executable) return false;
    const std::string program = snapshot.executable.value().string();
    // The resolved path replaces the first recorded argument.
    std::vector<std::string> arguments{program};
    for (std::size_t i = 1; i < snapshot.arguments.size(); ++i)
        arguments.push_back(snapshot.arguments[i]);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child's pid is not kept; a nonzero return from posix_spawn means no process was started.
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace brevix::shell
