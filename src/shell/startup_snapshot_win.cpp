/*
 * Takes the start-up snapshot with Win32 calls and relaunches with CreateProcessW. The executable
 * path comes from the module file name, resolved through an open handle to its final normalised
 * name. The arguments come from CommandLineToArgvW, converted to UTF-8. relaunch turns them back
 * into one command line that the C runtime splits into the same arguments. It passes on only the
 * standard handles that exist, through an explicit handle list.
 */
#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/win32/handle.hpp"
#include "shell/startup_snapshot.hpp"
#include "shell/win32_error.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell {

namespace {

Result<std::filesystem::path> final_executable_path() {
    // Starts at MAX_PATH and grows as needed.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return Error{win32_error_text(::GetLastError())};
        // A truncated result returns the full buffer size, so a shorter length means the name
        // fits; otherwise the buffer doubles, 260 to 520, and the call repeats.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Access 0 with every share mode only opens a handle for naming the file. Backup semantics
    // lets the call open folders too.
    const win32::UniqueHandle file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return Error{win32_error_text(::GetLastError())};
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file.get(), final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return Error{win32_error_text(::GetLastError())};
        // When the buffer is too small, the call returns the size it needs, counting the
        // terminator. For example, 300 against 260: the buffer becomes 300, the next call returns
        // 299, and the name is cut to 299 characters.
        if (length < final_path.size()) {
            final_path.resize(length);
            return std::filesystem::path(final_path);
        }
        final_path.resize(length);
    }
}

// One argument for a command line that the C runtime splits back into the
// same argument: quoted when needed, backslashes doubled before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // A non-empty argument with no blank, control whitespace or quote goes in as it is; an empty
    // one becomes "".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and one more escapes the quote: a\"b becomes
            // "a\\\"b".
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

namespace detail {

StartupSnapshot take_startup_snapshot() {
    StartupSnapshot snapshot;
    snapshot.initial_thread = std::this_thread::get_id();
    snapshot.executable = final_executable_path();
    int count = 0;
    // If the command line cannot be split, the argument list stays empty.
    if (LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            snapshot.arguments.push_back(narrow(arguments[i]));
        ::LocalFree(arguments);
    }
    return snapshot;
}

}  // namespace detail

bool relaunch(const StartupSnapshot& snapshot) {
    if (!snapshot.executable) return false;
    const std::wstring program = snapshot.executable.value().wstring();
    std::wstring line;
    // The final path goes first, in place of the recorded program argument.
    append_quoted(line, program);
    for (std::size_t i = 1; i < snapshot.arguments.size(); ++i) {
        line += L' ';
        append_quoted(line, widen(snapshot.arguments[i]));
    }

    // Only the standard handles are inherited, and only those that exist.
    std::vector<HANDLE> inherited;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD flags = 0;
        // GetHandleInformation filters out values that are not real handles. The find keeps one
        // entry when two streams share a handle, so the list has no duplicates.
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetHandleInformation(handle, &flags) &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            inherited.push_back(handle);
        }
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::unique_ptr<char[]> attribute_storage;
    DWORD creation_flags = 0;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage = std::make_unique<char[]>(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.get());
        if (::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
            ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                        nullptr)) {
            // The child's standard streams are set to the same handles that the list lets it
            // inherit.
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
            startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
            startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
            creation_flags = EXTENDED_STARTUPINFO_PRESENT;
        } else {
            // If the list cannot be built, the child starts without inheriting any handle.
            startup.lpAttributeList = nullptr;
            inherited.clear();
        }
    }
    PROCESS_INFORMATION process{};
    // Inheritance is switched on only when the handle list is in use, so no other inheritable
    // handle reaches the child.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                                          creation_flags, nullptr, nullptr, &startup.StartupInfo, &process);
    // The list is no longer needed once the call returns, whether or not it succeeded.
    if (startup.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Both handles are closed, so nothing waits on or tracks the new process.
    return true;
}

}  // namespace brevix::shell
