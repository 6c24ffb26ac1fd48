// The two compiled-in web locations: the front-end site the window shows and
// the local development server. The access tables and the link opener's scope
// derive their origins from these texts, so they must stay the single source.
#pragma once

#include <string_view>

namespace brevix::context {

inline constexpr std::string_view k_front_end_location = "https://meet.brevix.example/";
inline constexpr std::string_view k_development_location = "http://localhost:3010/";

// A location without its final "/": the origin the access tables match.
[[nodiscard]] constexpr std::string_view origin_of(std::string_view location) {
    return location.ends_with('/') ? location.substr(0, location.size() - 1) : location;
}

inline constexpr std::string_view k_front_end_origin = origin_of(k_front_end_location);
inline constexpr std::string_view k_development_origin = origin_of(k_development_location);

static_assert(k_front_end_location.size() == 28 && k_front_end_origin.size() == 27);
static_assert(k_development_location.size() == 22 && k_development_origin.size() == 21);

}  // namespace brevix::context
