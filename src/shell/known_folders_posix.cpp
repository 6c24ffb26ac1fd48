// Native builds have no known folders; the XDG folders take their place.
#include <cstdlib>

#include "shell/known_folders.hpp"

namespace brevix::shell {

namespace {

// Uses the variable only when it holds an absolute path; an unset, empty or relative value falls
// back below HOME. For example, with XDG_DATA_HOME unset and HOME=/home/u the result is
// /home/u/.local/share.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    // Without HOME there is no base for the fallback, so this is an error.
    if (home == nullptr || home[0] == '\0') return Error{"no home folder"};
    return std::filesystem::path(home) / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> local_app_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> roaming_app_data_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace brevix::shell
