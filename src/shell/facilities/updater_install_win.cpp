/*
 * Carries out the install's file and launch steps on Windows, turning each failure's GetLastError
 * code into text through win32_error_text. A folder or file is created only when its path does not
 * exist yet. The temporary folder comes from GetTempPath2W when kernel32 exports it, and from
 * GetTempPathW otherwise. SYSTEMROOT is read in two calls and checked as UTF-16. The installer is
 * started through ShellExecuteW on a thread that has initialised COM for the call.
 */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/handle.hpp"
#include "shell/facilities/updater_install.hpp"
#include "shell/win32_error.hpp"

namespace brevix::shell::facilities::detail {

Result<bool> create_new_folder(const std::filesystem::path& path) {
    // ERROR_ALREADY_EXISTS becomes false rather than an error, so the caller can tell an existing
    // folder from a real failure.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return false;
    return Error{win32_error_text(code)};
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // CREATE_NEW fails when the path exists, so no file is overwritten. Share mode 0 keeps other
    // opens out while the bytes are written, and UniqueHandle closes the handle on every return.
    win32::UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Error{win32_error_text(::GetLastError())};
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 1 GiB; a 3 GiB
        // package takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD count = 0;
        if (!::WriteFile(file.get(), bytes.data() + written, chunk, &count, nullptr)) {
            const DWORD code = ::GetLastError();
            // The handle is closed before DeleteFileW, so the file's own exclusive open does not
            // stand in the way of removing the partial file.
            file.reset();
            ::DeleteFileW(path.c_str());
            return Error{win32_error_text(code)};
        }
        written += count;
    }
    return {};
}

void remove_file(const std::filesystem::path& path) {
    ::DeleteFileW(path.c_str());
}

Result<std::filesystem::path> user_temp_dir() {
    // GetTempPath2W keeps SYSTEM's files apart; older systems lack it.
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    GetTempPath2 get_temp_path = nullptr;
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        get_temp_path = reinterpret_cast<GetTempPath2>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
    }
    // A result above MAX_PATH is the buffer size the call would need rather than a path, so it is
    // treated as a failure.
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length =
        get_temp_path != nullptr ? get_temp_path(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return Error{win32_error_text(::GetLastError())};
    return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::filesystem::path> system_root_from_environment() {
    // With no buffer, the call returns the size including the terminator, and 0 means the variable
    // is unset.
    const DWORD size = ::GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
    // A length at or above the first size means the value grew between the two calls, and it is
    // then treated as unset.
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    // A value that is not valid UTF-16 counts as unset.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        // A high surrogate must be followed by a low one, and a low surrogate on its own fails.
        // For example, 0xD800 followed by 0x0041 gives nullopt.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return std::filesystem::path(value);
}

Result<void> launch_installer(const InstallCommand& command) {
    // The shell's verbs may use COM; this runs on a worker thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring parameters =
        std::filesystem::path(std::u8string(command.parameters.begin(), command.parameters.end())).wstring();
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", command.file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    // The last error is saved before CoUninitialize can overwrite it.
    const DWORD code = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    // ShellExecuteW signals success with a value above 32.
    if (reinterpret_cast<INT_PTR>(result) > 32) return {};
    return Error{win32_error_text(code)};
}

}  // namespace brevix::shell::facilities::detail
