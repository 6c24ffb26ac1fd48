#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/handle.hpp"
#include "shell/event_loop.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell::facilities {

namespace {

// The hidden window's styles: never activated, never drawn, not in the task
// bar, transparent to the mouse; then a visible pop-up of no size.
constexpr DWORD kHiddenWindowExStyle =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr DWORD kHiddenWindowStyle = WS_POPUP | WS_VISIBLE;
static_assert(kHiddenWindowExStyle == 0x080800A0);
static_assert(kHiddenWindowStyle == 0x90000000);
static_assert(sizeof(WNDCLASSEXW) == 80);

// What the hidden window calls with a hand-over. The guard owns it; the
// window borrows it from WM_CREATE to WM_DESTROY.
struct WindowRecord {
    AppHandle app;
    SingleInstanceFacility::Callback callback;
};

// The second start's view of its working folder: empty when it cannot be
// read or is not valid Unicode text.
std::string working_folder() {
    std::wstring folder;
    for (DWORD size = MAX_PATH;;) {
        folder.resize(size);
        const DWORD length = ::GetCurrentDirectoryW(size, folder.data());
        if (length == 0) return {};
        if (length < size) {
            folder.resize(length);
            break;
        }
        size = length;
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, folder.data(),
                                             static_cast<int>(folder.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, folder.data(), static_cast<int>(folder.size()),
                              text.data(), length, nullptr, nullptr) != length)
        return {};
    return text;
}

LRESULT CALLBACK forward_second_instance(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_DESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return 0;
        case WM_COPYDATA: {
            // Any process of the session can send this: only the identifier is
            // trusted to tell a hand-over, and the data is read within its size.
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (copy == nullptr || copy->dwData != kHandOverId) return TRUE;
            const auto* record =
                reinterpret_cast<const WindowRecord*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (record == nullptr) return TRUE;
            HandOver hand_over = parse_hand_over(copy->lpData, copy->cbData);
            // Nothing may unwind into the system's message dispatch.
            shell::detail::run_loop_task([&] {
                record->callback(record->app, std::move(hand_over.arguments),
                                 std::move(hand_over.working_folder));
            });
            return TRUE;
        }
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// Sends this start's folder and arguments to the running instance and ends
// the process. Returns only when the running instance has no window to
// receive them.
void hand_over(const std::wstring& window_class, const std::wstring& window_title) {
    const HWND running = ::FindWindowW(window_class.c_str(), window_title.c_str());
    if (running == nullptr) return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    // The running instance may then bring its window to the front.
    if (process != 0) (void)::AllowSetForegroundWindow(process);

    // An argument that is not valid Unicode arrives as an empty one, which
    // is no link there, as it would be none at a first start.
    const std::string text = hand_over_text(working_folder(), detail::start_arguments());
    COPYDATASTRUCT copy{};
    copy.dwData = kHandOverId;
    copy.cbData = static_cast<DWORD>(text.size() + 1);
    copy.lpData = const_cast<char*>(text.c_str());
    // Waits until the running instance has handled it; what it answers, or
    // whether the send failed, changes nothing: this start is over.
    (void)::SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    shell::detail::exit_process(0);
}

}  // namespace

struct SingleInstanceFacility::Guard {
    // First instance: owned by the main thread from creation to the exit;
    // null when creating it failed.
    win32::UniqueHandle mutex;
    HWND window = nullptr;
    std::unique_ptr<WindowRecord> record;
    // Unguarded instance: the existing mutex's handle, kept open and never
    // released until the process ends.
    HANDLE kept_open = nullptr;

    Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        // Only when the application is released without its exit: the
        // window must not call into a freed record.
        if (window != nullptr) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            ::DestroyWindow(window);
        }
    }
};

SingleInstanceFacility::SingleInstanceFacility(Callback callback) : m_callback(std::move(callback)) {}
SingleInstanceFacility::~SingleInstanceFacility() = default;

Result<void> SingleInstanceFacility::setup(const AppHandle& app, const nlohmann::json&) {
    const GuardNames names = guard_names(app.identifier());
    const std::wstring window_class = widen(names.window_class);
    const std::wstring window_title = widen(names.window_title);
    const std::wstring mutex_name = widen(names.mutex);

    auto guard = std::make_unique<Guard>();
    ::SetLastError(ERROR_SUCCESS);
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        hand_over(window_class, window_title);
        guard->kept_open = mutex;
        m_guard = std::move(guard);
        return {};
    }

    guard->mutex.reset(mutex);
    guard->record = std::make_unique<WindowRecord>(WindowRecord{app, m_callback});
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW registration{};
    registration.cbSize = sizeof registration;
    registration.lpfnWndProc = forward_second_instance;
    registration.hInstance = module;
    registration.lpszClassName = window_class.c_str();
    (void)::RegisterClassExW(&registration);
    // Top level, not message-only: the later start looks it up with
    // FindWindowW, which searches only top-level windows.
    guard->window = ::CreateWindowExW(kHiddenWindowExStyle, window_class.c_str(), window_title.c_str(), 0, 0,
                                      0, 0, 0, nullptr, nullptr, module, guard->record.get());
    if (guard->window != nullptr) ::SetWindowLongPtrW(guard->window, GWL_STYLE, kHiddenWindowStyle);
    m_guard = std::move(guard);
    return {};
}

void SingleInstanceFacility::on_exit(const AppHandle&, int) {
    // An unguarded instance holds neither and keeps its handle open.
    if (!m_guard) return;
    if (m_guard->mutex) {
        ::ReleaseMutex(m_guard->mutex.get());
        m_guard->mutex.reset();
    }
    if (m_guard->window != nullptr) {
        ::DestroyWindow(m_guard->window);
        m_guard->window = nullptr;
    }
    m_guard->record.reset();
}

}  // namespace brevix::shell::facilities
