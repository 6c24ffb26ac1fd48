/*
 * Resolves the per-user application data folders through SHGetKnownFolderPath.
 */
#include <windows.h>
//
#include <knownfolders.h>
#include <shlobj.h>

#include "shell/known_folders.hpp"
#include "shell/win32_error.hpp"

namespace brevix::shell {

namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result)) {
        ::CoTaskMemFree(path);
        return Error{win32_error_text(static_cast<DWORD>(result))};
    }
    // The text is copied into the path before the shell's buffer is released.
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

Result<std::filesystem::path> local_app_data_folder() {
    return known_folder(FOLDERID_LocalAppData);
}
Result<std::filesystem::path> roaming_app_data_folder() {
    return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace brevix::shell
