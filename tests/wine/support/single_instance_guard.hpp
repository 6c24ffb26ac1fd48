// The single-instance guard of every program that runs the real start-up:
// its mutex and the hidden window of the first instance, which later starts
// hand their arguments to.
#pragma once

#include <windows.h>

#include <string>

#include "context/application_config.hpp"
#include "shell/win_text.hpp"

namespace brevix::test_support {

inline const std::wstring kGuardClass = shell::widen(std::string(context::kApplicationIdentifier) + "-sic");
inline const std::wstring kGuardTitle = shell::widen(std::string(context::kApplicationIdentifier) + "-siw");
inline const std::wstring kGuardMutex = shell::widen(std::string(context::kApplicationIdentifier) + "-sim");

// The process that owns the guard's hidden window, or 0 when there is none.
inline DWORD guard_owner() {
    const HWND window = ::FindWindowW(kGuardClass.c_str(), kGuardTitle.c_str());
    if (window == nullptr) return 0;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    return owner;
}

}  // namespace brevix::test_support
