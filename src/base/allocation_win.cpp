// The C runtime's free cannot release what its aligned allocator gave.
#include <malloc.h>

#include "base/allocation.hpp"

namespace brevix::base::detail {

void* aligned_allocate(std::size_t size, std::size_t alignment) noexcept {
    return ::_aligned_malloc(size, alignment);
}

void aligned_release(void* block) noexcept {
    ::_aligned_free(block);
}

}  // namespace brevix::base::detail
