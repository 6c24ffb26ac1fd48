// The child window that shows the page: it paints the browser's screen
// images and turns the user's mouse and keyboard input into page input.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/handle.hpp"
#include "webview/page_session.hpp"

namespace brevix::webview::detail {

class PageSurface {
public:
    struct Input {
        std::function<void(const MouseInput&)> mouse;
        std::function<void(const KeyInput&)> key;
    };

    // A child of `parent` covering its client area. Call on the thread that
    // owns `parent`; the surface must be destroyed on it too.
    [[nodiscard]] static std::unique_ptr<PageSurface> create(HWND parent, Input input, std::string& error);
    ~PageSurface();
    PageSurface(const PageSurface&) = delete;
    PageSurface& operator=(const PageSurface&) = delete;

    // Decodes and shows a screen image. Any thread.
    void show(const ScreenFrame& frame);
    void set_bounds(int x, int y, int width, int height);
    [[nodiscard]] HWND window() const { return m_window.get(); }

private:
    PageSurface() = default;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l);
    void paint();
    void mouse(MouseInput::Type type, MouseInput::Button button, LPARAM l, int click_count);

    win32::UniqueWindow m_window;
    Input m_input;
    std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;  // top-down BGRA
    wchar_t m_high_surrogate = 0;
};

}  // namespace brevix::webview::detail
