// What the fuzz targets share: the stop on a broken invariant, with the input
// that broke it, and the splitting of one input into fields.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view input, std::string_view detail = {}) {
    std::fprintf(stderr, "%.*s\ninput: %.*s\ndetail: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// The input cut at each NUL byte into at most `count` fields; the last field
// keeps the rest, NULs included, and missing fields are empty.
[[nodiscard]] inline std::vector<std::string_view> split_fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        fields.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    fields.push_back(input);
    fields.resize(count);
    return fields;
}

}  // namespace brevix::fuzz
