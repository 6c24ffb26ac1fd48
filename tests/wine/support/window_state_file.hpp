// Where the program remembers its window between runs. Tests that start the
// program remove the file first, so that the window opens as its definition
// makes it and not as an earlier test left it.
#pragma once

#include <windows.h>
//
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "context/application_config.hpp"

namespace brevix::test_support {

// The roaming application-data known folder joined with the application
// identifier; empty when the system gives no such known folder.
inline std::filesystem::path window_state_folder() {
    PWSTR roaming = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming))) {
        const std::string identifier(context::kApplicationIdentifier);
        folder = std::filesystem::path(roaming) / std::u8string(identifier.begin(), identifier.end());
    }
    ::CoTaskMemFree(roaming);
    return folder;
}

inline std::filesystem::path window_state_file() {
    const std::filesystem::path folder = window_state_folder();
    return folder.empty() ? folder : folder / L".window-state.json";
}

inline void forget_window_state() {
    if (const std::filesystem::path file = window_state_file(); !file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace brevix::test_support
