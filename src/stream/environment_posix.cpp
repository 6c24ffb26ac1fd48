#include <algorithm>

#include "stream/launch.hpp"

namespace brevix::stream {

namespace {

WideChar ascii_upper(WideChar c) {
    return c >= 'a' && c <= 'z' ? static_cast<WideChar>(c - 'a' + 'A') : c;
}

}  // namespace

// Windows compares names by its upper-case table; the ASCII letters stand in
// for it here.
int compare_env_names(WideStringView a, WideStringView b) {
    const auto common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const WideChar x = ascii_upper(a[i]);
        const WideChar y = ascii_upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The portable build starts no streamer.
Environment current_environment() {
    return {};
}

}  // namespace brevix::stream
