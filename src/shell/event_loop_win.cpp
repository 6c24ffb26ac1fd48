// The Win32 message loop. Work from other threads goes through a queue and
// wakes the loop with a message to a message-only window: unlike thread
// messages, window messages are still delivered while a modal loop (a window
// being moved or resized) has taken over the thread.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "base/fatal.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/notify_icon.hpp"
#include "shell/event_loop.hpp"

namespace brevix::shell {

namespace {

constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"BrevixEventLoop";

class MessageLoop final : public EventLoop {
public:
    MessageLoop() {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &MessageLoop::window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = kClassName;
        // Fails harmlessly when an earlier loop registered the class.
        ::RegisterClassExW(&window_class);
        m_window.reset(
            ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this));
        if (!m_window) {
            base::fatal_stop("the event loop's message window could not be created", {__FILE__, __LINE__, 0});
        }
    }

    bool post(Task task) override {
        if (!task) return false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_ended) return false;
            m_tasks.push_back(std::move(task));
        }
        // A wake-up that cannot be posted (a full queue) is made up for by
        // the next one: every wake-up drains the whole queue.
        ::PostMessageW(m_window.get(), kRunTasksMessage, 0, 0);
        return true;
    }

    int run() override {
        MSG message{};
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        std::deque<Task> dropped;
        int code = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            dropped.swap(m_tasks);
            code = m_exit_code.value_or(static_cast<int>(message.wParam));
        }
        return code;
    }

    void quit(int code) override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_exit_code || m_ended) return;
            m_exit_code = code;
        }
        ::PostMessageW(m_window.get(), kQuitMessage, 0, 0);
    }

private:
    void run_tasks() {
        for (;;) {
            Task task;
            {
                const std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            detail::run_loop_task(task);
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<MessageLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == kRunTasksMessage) {
                self->run_tasks();
                return 0;
            }
            if (message == kQuitMessage) {
                int code = 0;
                {
                    const std::lock_guard lock(self->m_mutex);
                    code = self->m_exit_code.value_or(0);
                }
                ::PostQuitMessage(code);
                return 0;
            }
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    win32::UniqueWindow m_window;
    std::mutex m_mutex;
    std::deque<Task> m_tasks;
    std::optional<int> m_exit_code;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<EventLoop> create_event_loop() {
    return std::make_unique<MessageLoop>();
}

namespace detail {

void exit_process(int code) noexcept {
    cleanup_before_exit();
    ::ExitProcess(static_cast<UINT>(code));
}

void platform_cleanup_before_exit() noexcept {
    win32::remove_all_notify_icons();
}

}  // namespace detail

}  // namespace brevix::shell
