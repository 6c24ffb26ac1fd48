#include <gtest/gtest.h>

#include <type_traits>

#include "lib.hpp"

// The start-up routine takes the process over and never returns, so a test
// can only check that the library provides it.
TEST(Build, LinksTheLibrary) {
    static_assert(std::is_same_v<decltype(&brevix::run), void (*)()>);
    EXPECT_NE(&brevix::entry_main, nullptr);
}
