#include <windows.h>

#include <memory>

#include "stream/launch.hpp"

namespace brevix::stream {

namespace {

struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

}  // namespace

int compare_env_names(WideStringView a, WideStringView b) {
    // The ordinal comparison with the system's upper-case table, as the
    // environment block's order is defined.
    const int result = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE);
    return result - CSTR_EQUAL;
}

Environment current_environment() {
    const std::unique_ptr<wchar_t, EnvironmentStringsDeleter> block(::GetEnvironmentStringsW());
    if (!block) return {};
    std::size_t length = 0;
    // The block ends with an empty entry: two zeros in a row.
    while (block.get()[length] != L'\0' || block.get()[length + 1] != L'\0')
        ++length;
    return parse_environment_block(WideStringView(block.get(), length + 2));
}

}  // namespace brevix::stream
