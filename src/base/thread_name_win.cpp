/*
 * Sets and reads Windows thread descriptions through kernel32 functions looked up at run time,
 * converting UTF-8 to UTF-16 and back.
 */
#include <windows.h>

#include <string>

#include "base/thread_name.hpp"

namespace brevix::base {

namespace {

// Thread descriptions exist from Windows 10 1607 on; looked up at run time so
// that older systems still start the program, only without thread names.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Returns null when kernel32 is not loaded or does not export `name`; the cast goes through void*
// to reach the function-pointer type.
template <typename Function>
Function kernel_function(const char* name) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

}  // namespace

namespace detail {

void set_os_thread_name(std::string_view name) {
    // The lookup runs once, on first use; if the function is missing, naming the thread does
    // nothing.
    static const auto set_description = kernel_function<SetDescription>("SetThreadDescription");
    if (set_description == nullptr) return;
    // The first call only measures the UTF-16 length, so the buffer can be sized for the second.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    set_description(::GetCurrentThread(), wide.c_str());
}

std::optional<std::string> os_thread_name() {
    static const auto get_description = kernel_function<GetDescription>("GetThreadDescription");
    PWSTR description = nullptr;
    if (get_description == nullptr || FAILED(get_description(::GetCurrentThread(), &description)) ||
        description == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    // With a length of -1 the count includes the terminating null, so a result of 1 means an empty
    // description, which is reported as no name.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
    if (length > 1) {
        std::string text(static_cast<std::size_t>(length), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, description, -1, text.data(), length, nullptr, nullptr);
        // Drops the terminator that the conversion wrote into the string's own characters.
        text.pop_back();
        name = std::move(text);
    }
    ::LocalFree(description);
    return name;
}

}  // namespace detail

std::uint64_t current_thread_os_id() {
    return ::GetCurrentThreadId();
}

}  // namespace brevix::base
