#include "base/alphanumeric.hpp"

#include <algorithm>
#include <iterator>

namespace brevix::base {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Sorted and merged, so one binary search decides.
constexpr CodePointRange kAlphanumeric[] = {
#include "base/alphanumeric_table.inc"
};

}  // namespace

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    const auto* after =
        std::upper_bound(std::begin(kAlphanumeric), std::end(kAlphanumeric), c,
                         [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(kAlphanumeric) && c <= std::prev(after)->last;
}

}  // namespace brevix::base
