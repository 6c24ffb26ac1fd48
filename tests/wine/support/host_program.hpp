// Programs of the host system, which the Wine tests start for what they make
// (a signature, an installer package, the local server) or do.
#pragma once

#include <windows.h>

#include <string>

namespace brevix::test_support {

// Starts the program that `command_line` names; Wine starts it as a Unix
// process, and nothing waits for it here. Such a process has no Windows
// handles: the ones Wine reports are whatever lay on its stack, maybe
// handles of ours, and stay untouched.
inline bool start_host_program(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    return ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process) != FALSE;
}

}  // namespace brevix::test_support
