/*
 * Checks the program's own global allocation functions, built only when
 * BREVIX_PROGRAM_ALLOCATION_FUNCTIONS is set, with the allocation error stop turned off. Refused
 * requests must throw std::bad_alloc, or return null in the nothrow forms, and the new handler
 * must be retried. Aligned blocks must keep their alignment, and each zero-byte request must get a
 * distinct block. The fixture restores the stop to the value set_alloc_error_stop returned and
 * clears the new handler, so no test leaves state behind for the next.
 */
#include "base/allocation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>

#include "base/fatal.hpp"

namespace brevix::base {
namespace {

// Natively the tests run under AddressSanitizer, whose own allocation
// functions stay; what fails there is the sanitizer's to report.
#if BREVIX_PROGRAM_ALLOCATION_FUNCTIONS

// Beyond any address space, so the heap refuses it at once.
constexpr std::size_t kRefused = std::size_t{1} << 62;

// With the stop off, as in a process that never turned it on.
class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = set_alloc_error_stop(false); }
    void TearDown() override {
        (void)set_alloc_error_stop(m_previous);
        std::set_new_handler(nullptr);
    }
    bool m_previous = false;
};

TEST_F(AllocationTest, WithoutTheStopARefusedRequestFailsAsTheLanguageSays) {
    EXPECT_THROW((void)::operator new(kRefused), std::bad_alloc);
    EXPECT_THROW((void)::operator new[](kRefused), std::bad_alloc);
    EXPECT_THROW((void)::operator new (kRefused, std::align_val_t{64}), std::bad_alloc);
    EXPECT_THROW((void)::operator new[](kRefused, std::align_val_t{64}), std::bad_alloc);
    EXPECT_EQ(::operator new(kRefused, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](kRefused, std::nothrow), nullptr);
    EXPECT_EQ(::operator new (kRefused, std::align_val_t{64}, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](kRefused, std::align_val_t{64}, std::nothrow), nullptr);
}

int g_handler_runs = 0;

// The handler clears itself on its third run, so operator new then finds no handler and throws,
// and the count must be exactly 3. The counter is global because only a lambda without captures
// converts to the function pointer that set_new_handler takes.
TEST_F(AllocationTest, TheNewHandlerIsAskedUntilItGivesUp) {
    g_handler_runs = 0;
    std::set_new_handler([] {
        if (++g_handler_runs == 3) std::set_new_handler(nullptr);
    });
    EXPECT_THROW((void)::operator new(kRefused), std::bad_alloc);
    EXPECT_EQ(g_handler_runs, 3);
}

TEST_F(AllocationTest, AlignedBlocksKeepTheirAlignmentAndAreReleasedWithIt) {
    for (const std::size_t alignment :
         {std::size_t{1}, std::size_t{32}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(alignment);
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{10000}}) {
            void* block = ::operator new (size, std::align_val_t{alignment});
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
            static_cast<char*>(block)[0] = 1;
            ::operator delete (block, size, std::align_val_t{alignment});
        }
    }
    // A 256-byte alignment exceeds the default new alignment, so make_unique<Wide[]> goes through
    // the aligned array form of operator new.
    struct alignas(256) Wide {
        char byte;
    };
    const auto many = std::make_unique<Wide[]>(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(many.get()) % 256, 0u);
}

TEST_F(AllocationTest, EveryZeroByteRequestGetsABlockOfItsOwn) {
    void* first = ::operator new(0);
    void* second = ::operator new(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    ::operator delete(first);
    ::operator delete(second);
}

#endif

}  // namespace
}  // namespace brevix::base
