// Thread names as failure reports and debuggers show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevix::base {

// Names the calling thread. The full name is kept for reports; the operating
// system gets it too, shortened where it limits the length.
void set_current_thread_name(std::string_view name);

// The calling thread's name, std::nullopt when it has none.
[[nodiscard]] std::optional<std::string> current_thread_name();

// The operating system's identifier of the calling thread.
[[nodiscard]] std::uint64_t current_thread_os_id();

namespace detail {
void set_os_thread_name(std::string_view name);
[[nodiscard]] std::optional<std::string> os_thread_name();
}  // namespace detail

}  // namespace brevix::base
