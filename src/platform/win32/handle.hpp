// Move-only owners for Win32 handles, one type per handle kind, each built
// from a policy that names the close function and the invalid values.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <utility>

namespace brevix::win32 {

template <typename T, typename Policy>
class UniqueAny {
public:
    using pointer = T;

    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : m_value(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_value(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueAny() { reset(); }

    [[nodiscard]] T get() const noexcept { return m_value; }
    [[nodiscard]] bool valid() const noexcept { return Policy::is_valid(m_value); }
    explicit operator bool() const noexcept { return valid(); }

    // Closing must not disturb the caller's view of the last error.
    void reset(T value = Policy::invalid()) noexcept {
        if (Policy::is_valid(m_value)) {
            const DWORD saved = ::GetLastError();
            Policy::close(m_value);
            ::SetLastError(saved);
        }
        m_value = value;
    }
    [[nodiscard]] T release() noexcept { return std::exchange(m_value, Policy::invalid()); }

    // For out-parameters of the API: releases the current value first.
    [[nodiscard]] T* put() noexcept {
        reset();
        return &m_value;
    }

private:
    T m_value = Policy::invalid();
};

namespace detail {

// Kernel handles: both null and INVALID_HANDLE_VALUE mean "none".
struct KernelHandlePolicy {
    static HANDLE invalid() noexcept { return nullptr; }
    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

template <typename T, auto Close>
struct NullPolicy {
    static T invalid() noexcept { return nullptr; }
    static bool is_valid(T h) noexcept { return h != nullptr; }
    static void close(T h) noexcept { (void)Close(h); }
};

// Icon and bitmap handles handed out by the API: both null and
// INVALID_HANDLE_VALUE mean "none", and neither is ever released.
template <typename T, auto Close>
struct NullOrInvalidPolicy {
    static T invalid() noexcept { return nullptr; }
    static bool is_valid(T h) noexcept { return h != nullptr && h != static_cast<T>(INVALID_HANDLE_VALUE); }
    static void close(T h) noexcept { (void)Close(h); }
};

}  // namespace detail

using UniqueHandle = UniqueAny<HANDLE, detail::KernelHandlePolicy>;
using UniqueBitmap = UniqueAny<HBITMAP, detail::NullOrInvalidPolicy<HBITMAP, ::DeleteObject>>;
using UniqueDc = UniqueAny<HDC, detail::NullPolicy<HDC, ::DeleteDC>>;
using UniqueIcon = UniqueAny<HICON, detail::NullOrInvalidPolicy<HICON, ::DestroyIcon>>;
using UniqueWindow = UniqueAny<HWND, detail::NullPolicy<HWND, ::DestroyWindow>>;
using UniqueModule = UniqueAny<HMODULE, detail::NullPolicy<HMODULE, ::FreeLibrary>>;
// WinHTTP sessions, connections and requests.
using UniqueInternet = UniqueAny<HINTERNET, detail::NullPolicy<HINTERNET, ::WinHttpCloseHandle>>;

}  // namespace brevix::win32
