/*
 * Turns the browser's JPEG screen images into BGRA pixels with the Windows Imaging Component and
 * paints them into a child window, and turns that window's Win32 mouse, wheel, key and character
 * messages into MouseInput and KeyInput for the Input callbacks. show may run on any thread: it
 * decodes without the lock and only swaps the finished pixels in under m_mutex before
 * invalidating. paint runs on the window's thread and reads them under the same mutex. The window
 * finds its PageSurface through GWLP_USERDATA, which is set from the create parameter at
 * WM_NCCREATE and cleared by the destructor, so later messages go to the default procedure.
 */
#include "webview/page_surface_win.hpp"

#include <objbase.h>
#include <wincodec.h>
#include <windowsx.h>

#include <exception>

namespace brevix::webview::detail {
namespace {

// Registered once per process by create and used for every surface window.
constexpr wchar_t k_class_name[] = L"BrevixWebViewSurface";

// Holds one COM interface pointer and releases it when the scope ends; put hands out the slot for
// a creating call. Copying is deleted so each reference is released exactly once.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
    T** put() { return &p; }
};

// Decoding runs on the web view's reader thread, which joins the
// multi-threaded apartment on its first image. Its factory is never
// released: the thread may end while the process tears down, after the codec
// library has been unloaded, and one factory per reader thread is cheap.
bool decode_jpeg(const std::string& jpeg, int& width, int& height, std::vector<std::uint8_t>& pixels) {
    // A thread already initialized in the same apartment still counts as success. A thread in
    // another apartment fails here, and every decode on that thread then returns false.
    thread_local const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    thread_local IWICImagingFactory* factory = nullptr;
    if (!com) return false;
    // The factory is created on the first decode of each thread; on failure it is reset to null so
    // the next image tries again.
    if (factory == nullptr && FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                                        CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
        factory = nullptr;
        return false;
    }
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0;
    UINT h = 0;
    // The chain stops at the first failing step. The stream reads the bytes of `jpeg` in place, so
    // the string must stay alive until decoding ends. The 16384 cap bounds the buffer: 16384 *
    // 16384 * 4 = 1,073,741,824 bytes, which still fits the UINT size passed to CopyPixels.
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                            static_cast<DWORD>(jpeg.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) {
        return false;
    }
    // Rows are packed tightly with a stride of w * 4; for example, 800 x 600 needs 1,920,000
    // bytes.
    pixels.resize(std::size_t{w} * h * 4);
    if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data())))
        return false;
    // The output sizes are written only on success, so a failed decode leaves the caller's values
    // as they were.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// GetKeyState reports the state as of the message being handled, and a negative value means the
// key is down. Either Windows key sets the meta bit.
int modifiers() {
    int bits = 0;
    if (::GetKeyState(VK_MENU) < 0) bits |= k_alt;
    if (::GetKeyState(VK_CONTROL) < 0) bits |= k_control;
    if (::GetKeyState(VK_LWIN) < 0 || ::GetKeyState(VK_RWIN) < 0) bits |= k_meta;
    if (::GetKeyState(VK_SHIFT) < 0) bits |= k_shift;
    return bits;
}

// Maps the MK_ flags in a mouse message's wParam to the protocol's bits. MK_RBUTTON and MK_MBUTTON
// do not share those values, so each flag is tested on its own.
int held_buttons(WPARAM w) {
    int bits = 0;
    if ((w & MK_LBUTTON) != 0) bits |= 1;
    if ((w & MK_RBUTTON) != 0) bits |= 2;
    if ((w & MK_MBUTTON) != 0) bits |= 4;
    return bits;
}

// `length` counts UTF-16 units, and no terminator is written. The first call only measures the
// output. A failed conversion yields an empty string.
std::string utf8(const wchar_t* text, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::unique_ptr<PageSurface> PageSurface::create(HWND parent, Input input, std::string& error) {
    // The static initializer runs once. A failed registration stays 0, so every later create fails
    // with the same error. CS_DBLCLKS is what makes Windows send the DBLCLK messages that handle
    // maps to click_count 2.
    static const ATOM registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_DBLCLKS;
        window_class.lpfnWndProc = &PageSurface::window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = k_class_name;
        return ::RegisterClassExW(&window_class);
    }();
    if (registered == 0) {
        error = "could not register the web view's window class";
        return nullptr;
    }
    // The constructor is private, so the surface is built with new here.
    std::unique_ptr<PageSurface> surface(new PageSurface);
    // Set before the window exists, because messages sent during CreateWindowExW already reach
    // handle.
    surface->m_input = std::move(input);
    RECT client{};
    ::GetClientRect(parent, &client);
    // The surface pointer travels as lpCreateParams and is stored at WM_NCCREATE. The window
    // starts at the origin, covering the parent's client area.
    const HWND window =
        ::CreateWindowExW(0, k_class_name, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                          client.bottom, parent, nullptr, ::GetModuleHandleW(nullptr), surface.get());
    // The unique_ptr deletes the surface here. m_window is still empty, so the destructor skips
    // clearing the user data.
    if (window == nullptr) {
        error = "could not create the web view's window";
        return nullptr;
    }
    surface->m_window.reset(window);
    return surface;
}

PageSurface::~PageSurface() {
    // After this, window_procedure finds no surface and passes messages to DefWindowProcW. The
    // window itself is destroyed afterwards, when m_window is.
    if (m_window) ::SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
}

void PageSurface::show(const ScreenFrame& frame) {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    // A frame that fails to decode is dropped, and the previous image stays on screen.
    if (!decode_jpeg(frame.jpeg, width, height, pixels)) return;
    {
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
        // The old pixels end up in the local vector and are freed after the lock is released.
        m_pixels.swap(pixels);
    }
    ::InvalidateRect(m_window.get(), nullptr, FALSE);
}

void PageSurface::set_bounds(int x, int y, int width, int height) {
    ::MoveWindow(m_window.get(), x, y, width, height, TRUE);
}

LRESULT CALLBACK PageSurface::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Messages that come before WM_NCCREATE find no pointer and take the default path below.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* surface = reinterpret_cast<PageSurface*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (surface == nullptr) return ::DefWindowProcW(window, message, w, l);
    try {
        return surface->handle(window, message, w, l);
    } catch (const std::exception&) {
        // Lost input is better than a window procedure that throws.
        return 0;
    }
}

// Serves both presses and releases. The held buttons are read from the current key state of
// VK_*BUTTON, not from wParam.
void PageSurface::mouse(MouseInput::Type type, MouseInput::Button button, LPARAM l, int click_count) {
    if (!m_input.mouse) return;
    MouseInput input;
    input.type = type;
    input.x = GET_X_LPARAM(l);
    input.y = GET_Y_LPARAM(l);
    input.button = button;
    input.click_count = click_count;
    input.modifiers = modifiers();
    input.buttons = 0;
    if (::GetKeyState(VK_LBUTTON) < 0) input.buttons |= 1;
    if (::GetKeyState(VK_RBUTTON) < 0) input.buttons |= 2;
    if (::GetKeyState(VK_MBUTTON) < 0) input.buttons |= 4;
    m_input.mouse(input);
}

LRESULT PageSurface::handle(HWND window, UINT message, WPARAM w, LPARAM l) {
    using Type = MouseInput::Type;
    using Button = MouseInput::Button;
    switch (message) {
        case WM_PAINT:
            paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // painting covers everything
        case WM_MOUSEMOVE:
            if (m_input.mouse) {
                MouseInput input;
                input.type = Type::moved;
                input.x = GET_X_LPARAM(l);
                input.y = GET_Y_LPARAM(l);
                input.buttons = held_buttons(w);
                input.modifiers = modifiers();
                m_input.mouse(input);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK: {
            ::SetFocus(window);
            ::SetCapture(window);
            // This relies on the Win32 message order: the left messages (down, up, double-click)
            // come first, then the right ones, then the middle ones, each group three values long.
            const Button button = message <= WM_LBUTTONDBLCLK   ? Button::left
                                  : message <= WM_RBUTTONDBLCLK ? Button::right
                                                                : Button::middle;
            const bool twice =
                message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
            mouse(Type::pressed, button, l, twice ? 2 : 1);
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP: {
            const Button button = message == WM_LBUTTONUP   ? Button::left
                                  : message == WM_RBUTTONUP ? Button::right
                                                            : Button::middle;
            mouse(Type::released, button, l, 1);
            // On a button-up, wParam lists the buttons still held, so capture ends only when the
            // last one is released.
            if ((w & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) ::ReleaseCapture();
            return 0;
        }
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            if (m_input.mouse) {
                POINT point{GET_X_LPARAM(l), GET_Y_LPARAM(l)};  // screen coordinates for wheels
                ::ScreenToClient(window, &point);
                MouseInput input;
                input.type = Type::wheel;
                input.x = point.x;
                input.y = point.y;
                input.buttons = held_buttons(GET_KEYSTATE_WPARAM(w));
                input.modifiers = modifiers();
                // One notch (120) scrolls 100 pixels; up is negative for the page.
                const double pixels = GET_WHEEL_DELTA_WPARAM(w) * 100.0 / WHEEL_DELTA;
                if (message == WM_MOUSEWHEEL) {
                    input.delta_y = -pixels;
                } else {
                    input.delta_x = pixels;
                }
                m_input.mouse(input);
            }
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (m_input.key) {
                KeyInput input;
                input.type = message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? KeyInput::Type::down
                                                                               : KeyInput::Type::up;
                // For key messages, wParam is the virtual-key code.
                input.virtual_key = static_cast<int>(w);
                input.modifiers = modifiers();
                m_input.key(input);
            }
            // System keys keep their meaning for the window (Alt+F4, menus).
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)
                return ::DefWindowProcW(window, message, w, l);
            return 0;
        case WM_CHAR: {
            const auto unit = static_cast<wchar_t>(w);
            // A character outside the Basic Multilingual Plane arrives as two WM_CHAR messages,
            // the high surrogate first. The high one is kept until its partner arrives.
            if (IS_HIGH_SURROGATE(unit)) {
                m_high_surrogate = unit;
                return 0;
            }
            // Control characters other than Enter come through their key.
            if (unit < 0x20 && unit != L'\r') return 0;
            // Enter arrives here as the text "\r".
            if (!m_input.key) return 0;
            KeyInput input;
            input.type = KeyInput::Type::character;
            input.modifiers = modifiers();
            // A low surrogate with no stored high surrogate is converted on its own. The stored
            // unit is cleared after every delivered character.
            if (IS_LOW_SURROGATE(unit) && m_high_surrogate != 0) {
                const wchar_t pair[2] = {m_high_surrogate, unit};
                input.text = utf8(pair, 2);
            } else {
                input.text = utf8(&unit, 1);
            }
            m_high_surrogate = 0;
            m_input.key(input);
            return 0;
        }
        case WM_GETDLGCODE:
            // Keeps dialog navigation from taking Tab, arrows and characters, so they reach the
            // page.
            return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
        default:
            return ::DefWindowProcW(window, message, w, l);
    }
}

void PageSurface::paint() {
    const HWND window = m_window.get();
    PAINTSTRUCT paint_struct;
    const HDC dc = ::BeginPaint(window, &paint_struct);
    RECT client{};
    ::GetClientRect(window, &client);
    int drawn_width = 0;
    int drawn_height = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pixels.empty()) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = m_width;
            // A negative height makes the bitmap top-down, matching the row order from
            // decode_jpeg. The image is drawn 1:1 at the top-left corner, without scaling.
            info.bmiHeader.biHeight = -m_height;  // top-down rows
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(m_width), static_cast<DWORD>(m_height), 0, 0, 0,
                                static_cast<UINT>(m_height), m_pixels.data(), &info, DIB_RGB_COLORS);
            drawn_width = m_width;
            drawn_height = m_height;
        }
    }
    // Whatever the image does not cover yet (a resize in flight) is blank.
    const HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    const RECT right{drawn_width, 0, client.right, client.bottom};
    // The area below stops at the image's width so it does not overlap the area to the right. For
    // example, with a 1000 x 800 client and a 900 x 700 image, the right fill covers x 900-1000 at
    // full height and the below fill covers x 0-900, y 700-800. With no image yet, the right fill
    // covers everything.
    const RECT below{0, drawn_height, std::min<LONG>(drawn_width, client.right), client.bottom};
    if (right.left < right.right) ::FillRect(dc, &right, white);
    if (below.top < below.bottom) ::FillRect(dc, &below, white);
    ::EndPaint(window, &paint_struct);
}

}  // namespace brevix::webview::detail
