#include "base/allocation.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/fatal.hpp"

#if BREVIX_PROGRAM_ALLOCATION_FUNCTIONS

namespace {

using brevix::base::alloc_error_stop;
using brevix::base::alloc_error_stop_on;

// The language's loop: ask again after each run of the new handler, give up
// with std::bad_alloc when there is none; unless failures are stops.
template <typename Attempt>
void* allocate_with(std::size_t size, const Attempt& attempt) {
    for (;;) {
        if (void* block = attempt()) return block;
        if (alloc_error_stop_on()) alloc_error_stop(size);
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocate(std::size_t size) {
    // A request of zero bytes still gets a block of its own.
    return allocate_with(size, [size] { return std::malloc(size == 0 ? 1 : size); });
}

void* allocate(std::size_t size, std::align_val_t alignment) {
    // The system's aligned allocators want at least a pointer's alignment.
    const std::size_t at_least = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return allocate_with(size, [size, at_least] {
        return brevix::base::detail::aligned_allocate(size == 0 ? 1 : size, at_least);
    });
}

template <typename... Args>
void* allocate_or_null(std::size_t size, Args... args) noexcept {
    try {
        return allocate(size, args...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, alignment);
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    brevix::base::detail::aligned_release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    brevix::base::detail::aligned_release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    brevix::base::detail::aligned_release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    brevix::base::detail::aligned_release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    brevix::base::detail::aligned_release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    brevix::base::detail::aligned_release(block);
}

#endif
