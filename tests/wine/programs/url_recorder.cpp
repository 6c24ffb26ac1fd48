// Stands in for the default browser and mailer: `url_recorder.exe FILE ARG...`
// appends one line to FILE, the JSON array of the arguments after FILE
// (UTF-8), and exits 0. A click can start several at once, and Wine appends
// by reading the file's size and writing there, so two unguarded starts can
// write over each other's line: a named mutex takes them one at a time.
#include <windows.h>
//
#include <shellapi.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32/handle.hpp"
#include "shell/win_text.hpp"

int main() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) return 2;
    nlohmann::json received = nlohmann::json::array();
    for (int i = 2; i < count; ++i)
        received.push_back(brevix::shell::narrow(arguments[i]));
    const std::string line = received.dump() + "\n";

    const brevix::win32::UniqueHandle turn(::CreateMutexW(nullptr, FALSE, L"Local\\brevix-url-recorder"));
    if (!turn) return 3;
    const DWORD waited = ::WaitForSingleObject(turn.get(), 30000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return 3;

    const brevix::win32::UniqueHandle file(::CreateFileW(arguments[1], FILE_APPEND_DATA,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ::LocalFree(arguments);
    if (!file) return 3;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    ::ReleaseMutex(turn.get());
    return ok ? 0 : 4;
}
