// The program's own allocation functions, which replace every form of the
// global `operator new` and `operator delete`: unlike the toolchain's, they
// know the size of a request that fails, which the allocation report names.
#pragma once

#include <cstddef>

// Builds with AddressSanitizer keep the sanitizer's own functions, which
// would lose their checks of mismatched and wrongly sized releases if
// replaced; there the sanitizer reports a failed allocation itself, in its
// own words.
#if defined(__SANITIZE_ADDRESS__)
#define BREVIX_PROGRAM_ALLOCATION_FUNCTIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVIX_PROGRAM_ALLOCATION_FUNCTIONS 0
#endif
#endif
#ifndef BREVIX_PROGRAM_ALLOCATION_FUNCTIONS
#define BREVIX_PROGRAM_ALLOCATION_FUNCTIONS 1
#endif

namespace brevix::base::detail {

// Memory for `size` bytes aligned to `alignment` (a power of two, at least a
// pointer's size), or null; released only by aligned_release.
[[nodiscard]] void* aligned_allocate(std::size_t size, std::size_t alignment) noexcept;
void aligned_release(void* block) noexcept;

}  // namespace brevix::base::detail
