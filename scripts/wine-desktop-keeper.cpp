// Makes a Wine prefix's desktop process and keeps it up for as long as the
// prefix's Wine server runs; scripts/wine-run builds it and starts it once
// for each server it starts.
//
// Wine starts the desktop process (explorer.exe /desktop) from the first
// program that needs the desktop, with that program's standard handles, and
// ends it about a second after the last program that uses the desktop has
// gone. A test that reads a child's output to its end would then wait for as
// long as the desktop lives, and the desktop lives for as long as the test.
// Started first, from a run whose output goes nowhere, this program makes the
// desktop with nothing worth holding and stays one of its users, so the
// desktop never ends and no later program starts it again.
//
// Run without arguments, it starts a copy of itself that stays, waits until
// that copy has the desktop, and exits: 0 once it has, 1 when it has not
// within a minute. The staying copy ends with the desktop process (which
// ends with its display) or with the Wine server: a server that is not kept
// running then ends too, and the next program to start one starts the
// desktop anew.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kStayArgument[] = "--stay";
constexpr DWORD kReadyLimitMs = 60000;

int stay(HANDLE ready) {
    DWORD desktop_process_id = 0;
    ::GetWindowThreadProcessId(::GetDesktopWindow(), &desktop_process_id);
    const HANDLE desktop_process = ::OpenProcess(SYNCHRONIZE, FALSE, desktop_process_id);
    if (desktop_process == nullptr) return 1;
    ::SetEvent(ready);
    ::CloseHandle(ready);
    while (::WaitForSingleObject(desktop_process, 3600 * 1000) == WAIT_TIMEOUT) {
    }
    return 0;
}

int start_staying_copy() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE ready = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    if (ready == nullptr) return 1;
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 1;
    std::wstring line =
        L"\"" + std::wstring(path) + L"\" --stay " + std::to_wstring(reinterpret_cast<std::uintptr_t>(ready));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inherits the event and this run's standard handles, which go nowhere.
    if (!::CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 1;
    const HANDLE waits[] = {ready, process.hProcess};
    const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, kReadyLimitMs);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(ready);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kStayArgument) == 0)
        return stay(
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10))));
    return start_staying_copy();
}
