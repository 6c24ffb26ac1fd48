#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win32/handle.hpp"
#include "stream/paths.hpp"

namespace brevix::stream {

std::optional<WideString> exe_dir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A full buffer means the path was cut.
        if (length < buffer.size()) return parent_path(WideStringView(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<WideString> read_env(WideStringView name) {
    const WideString key(name);
    WideString value(64, L'\0');
    for (;;) {
        // An empty value also gives 0, with no error set.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) {
            if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return WideString();
        }
        if (needed < value.size()) {
            value.resize(needed);
            return value;
        }
        value.resize(needed);
    }
}

bool path_exists(WideStringView path) {
    const WideString name(path);
    // No access rights are asked for: only the attributes are read.
    win32::UniqueHandle file(::CreateFileW(name.c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
        BY_HANDLE_FILE_INFORMATION info;
        return ::GetFileInformationByHandle(file.get(), &info) != 0;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;

    // An entry in use, or one that refuses to be opened, still shows in its
    // folder's listing; a link found there is not followed and counts as
    // absent. The open failed on an existing name, so the name holds no
    // wildcard that the listing would expand.
    WIN32_FIND_DATAW found;
    const HANDLE listing = ::FindFirstFileW(name.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return false;
    ::FindClose(listing);
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      IsReparseTagNameSurrogate(found.dwReserved0);
    return !link;
}

void create_directories(WideStringView path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(WideString(path)), ignored);
}

}  // namespace brevix::stream
