#include <cstdlib>

#include "base/allocation.hpp"

namespace brevix::base::detail {

void* aligned_allocate(std::size_t size, std::size_t alignment) noexcept {
    void* block = nullptr;
    return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void aligned_release(void* block) noexcept {
    std::free(block);
}

}  // namespace brevix::base::detail
