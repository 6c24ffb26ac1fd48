// The user's folders that the shell and its facilities keep their files in.
#pragma once

#include <filesystem>

#include "shell/result.hpp"

namespace brevix::shell {

// Per-user local application data (FOLDERID_LocalAppData on Windows).
[[nodiscard]] Result<std::filesystem::path> local_app_data_folder();
// Per-user roaming application data (FOLDERID_RoamingAppData on Windows).
[[nodiscard]] Result<std::filesystem::path> roaming_app_data_folder();

}  // namespace brevix::shell
