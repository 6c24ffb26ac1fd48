// Toasts as notification-area balloons. Each toast gets a message-only window
// and one icon on the calling thread; the shell tells the window how the
// balloon ended, and the icon goes when the answer is in.
//
// How a wait ends:
// - the user clicks the balloon (NIN_BALLOONUSERCLICK): activated;
// - the balloon times out or is closed (NIN_BALLOONTIMEOUT), or disappears
//   with its icon (NIN_BALLOONHIDE): no answer;
// - the shell says nothing for kGiveUpAfter: no answer;
// - the shell refuses the icon, or the window cannot be made: no answer.
#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/win32/handle.hpp"
#include "platform/win32/notify_icon.hpp"
#include "shell/facilities/toast.hpp"
#include "shell/facilities/toast_win.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell::facilities {

namespace {

// Shells that never report a time-out (Wine's tray among them) would keep
// the icon and the waiting thread forever; an answer after this goes unheard.
constexpr UINT kGiveUpAfterMs = 5 * 60 * 1000;
constexpr UINT_PTR kGiveUpTimer = 1;
// The program's icon resource, the one its windows get.
constexpr WORD kProgramIconId = 32512;

struct Wait {
    bool done = false;
    bool activated = false;
};

// A sent message is handled inside GetMessageW, which then goes on waiting
// for a posted one: the wait posts itself one so the loop sees it is over.
void finish(HWND window, Wait& wait, bool activated) {
    wait.activated = activated;
    wait.done = true;
    ::PostMessageW(window, WM_NULL, 0, 0);
}

LRESULT CALLBACK toast_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* wait = reinterpret_cast<Wait*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (wait != nullptr && message == kToastCallbackMessage) {
        switch (LOWORD(lparam)) {
            case NIN_BALLOONUSERCLICK:
                finish(window, *wait, true);
                break;
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONHIDE:
                finish(window, *wait, false);
                break;
            default:
                break;
        }
        return 0;
    }
    if (wait != nullptr && message == WM_TIMER && wparam == kGiveUpTimer) {
        finish(window, *wait, false);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = toast_window_proc;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = kToastWindowClass;
        registered = ::RegisterClassExW(&window_class) != 0;
    });
    return registered;
}

// Copies as much of `text` as fits, with the terminating null, and never
// half of a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&target)[N], const std::wstring& text) {
    std::size_t length = std::min(text.size(), N - 1);
    if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
    std::copy_n(text.begin(), length, target);
    target[length] = L'\0';
}

HICON program_icon() {
    // Shared icons: the system owns them, nobody destroys them.
    if (HANDLE icon =
            ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                         ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED))
        return static_cast<HICON>(icon);
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
}

// Without an identity the icon is named after the program file.
std::wstring program_file_name() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(std::min<std::size_t>(length, path.size()));
    return std::filesystem::path(path).filename().wstring();
}

}  // namespace

std::optional<ToastActivation> show_toast_and_wait(const Toast& toast) {
    if (!register_window_class()) return std::nullopt;
    // Declared in this order so that the icon goes first, then its window,
    // and the wait state outlives every message the window gets.
    Wait wait;
    const win32::UniqueWindow window(::CreateWindowExW(0, kToastWindowClass, widen(toast.title).c_str(), 0, 0,
                                                       0, 0, 0, HWND_MESSAGE, nullptr,
                                                       ::GetModuleHandleW(nullptr), nullptr));
    if (!window) return std::nullopt;
    ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&wait));

    win32::UniqueIcon own_icon;
    if (toast.icon) {
        own_icon.reset(static_cast<HICON>(::LoadImageW(nullptr, widen(*toast.icon).c_str(), IMAGE_ICON, 0, 0,
                                                       LR_LOADFROMFILE | LR_DEFAULTSIZE)));
    }

    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window.get();
    data.uID = kToastIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = kToastCallbackMessage;
    data.hIcon = program_icon();
    copy_text(data.szTip, toast.identity ? widen(*toast.identity) : program_file_name());
    copy_text(data.szInfoTitle, widen(toast.title));
    // A balloon without text is never shown.
    copy_text(data.szInfo, toast.text && !toast.text->empty() ? widen(*toast.text) : std::wstring(L" "));
    data.dwInfoFlags = NIIF_USER;
    if (own_icon) {
        data.hBalloonIcon = own_icon.get();
        data.dwInfoFlags |= NIIF_LARGE_ICON;
    }
    const win32::UniqueNotifyIcon icon = win32::add_notify_icon(data);
    if (!icon) return std::nullopt;
    data.uVersion = NOTIFYICON_VERSION_4;
    (void)::Shell_NotifyIconW(NIM_SETVERSION, &data);

    if (::SetTimer(window.get(), kGiveUpTimer, kGiveUpAfterMs, nullptr) == 0) return std::nullopt;
    MSG message;
    while (!wait.done && ::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    if (!wait.activated) return std::nullopt;
    return ToastActivation{};
}

}  // namespace brevix::shell::facilities
