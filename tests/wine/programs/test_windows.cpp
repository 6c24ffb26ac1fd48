// Opens top-level windows of every kind that the capture list must take or
// leave, writes their handles as one JSON line and keeps them until its
// standard input ends.
//
// Its first argument is a tag that starts every titled window's title; a
// second, when given, is a number of further plain visible windows to open
// (for measuring the capture list with many windows).
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "stream/text.hpp"

namespace {

HWND make_window(const std::wstring& title, DWORD ex_style, HWND owner, int show) {
    HWND window = ::CreateWindowExW(ex_style, L"BrevixTestWindow", title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10,
                                    200, 100, owner, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (show != SW_HIDE) ::ShowWindow(window, show);
    return window;
}

std::uint64_t value_of(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::wstring tag = argc > 1 ? argv[1] : L"brevix-test";

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"BrevixTestWindow";
    ::RegisterClassW(&window_class);

    const HWND visible = make_window(tag + L" visible", 0, nullptr, SW_SHOWNOACTIVATE);
    const HWND special =
        make_window(tag + L" tab\t\"quoted\" slash/ \x00e9\x20ac", 0, nullptr, SW_SHOWNOACTIVATE);
    const HWND minimized = make_window(tag + L" minimized", 0, nullptr, SW_SHOWMINNOACTIVE);
    const HWND tool =
        make_window(tag + L" tool", WS_EX_TOOLWINDOW | WS_EX_APPWINDOW, nullptr, SW_SHOWNOACTIVATE);
    const HWND owned = make_window(tag + L" owned", 0, visible, SW_SHOWNOACTIVATE);
    const HWND hidden = make_window(tag + L" hidden", 0, nullptr, SW_HIDE);
    const HWND untitled = make_window(L"", 0, nullptr, SW_SHOWNOACTIVATE);
    const HWND program_manager = make_window(L"Program Manager", 0, nullptr, SW_SHOWNOACTIVATE);
    const HWND program_manager_blank = make_window(L"Program Manager ", 0, nullptr, SW_SHOWNOACTIVATE);
    const HWND program_manager_case = make_window(L"program manager", 0, nullptr, SW_SHOWNOACTIVATE);
    const int more = argc > 2 ? _wtoi(argv[2]) : 0;
    for (int i = 0; i < more; ++i)
        make_window(tag + L" more " + std::to_wstring(i), 0, nullptr, SW_SHOWNOACTIVATE);

    const nlohmann::json handles = {
        {"visible", value_of(visible)},
        {"special", value_of(special)},
        {"minimized", value_of(minimized)},
        {"tool", value_of(tool)},
        {"owned", value_of(owned)},
        {"hidden", value_of(hidden)},
        {"untitled", value_of(untitled)},
        {"program_manager", value_of(program_manager)},
        {"program_manager_blank", value_of(program_manager_blank)},
        {"program_manager_case", value_of(program_manager_case)},
    };
    const std::string line = handles.dump() + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);

    // The end of standard input ends the message loop.
    const DWORD main_thread = ::GetCurrentThreadId();
    std::thread([main_thread] {
        char buffer[64];
        DWORD count = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
               count != 0) {
        }
        ::PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
