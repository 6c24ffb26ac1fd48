// The updater's request time limit: one deadline for the whole request,
// whatever the page gives, without overflow at the clock's end.
#include "shell/facilities/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brevix::shell::facilities {
namespace {

using Clock = RequestDeadline::Clock;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Each deadline starts at start and is asked at start + elapsed. No timeout means no limit. Time
// left rounds up to whole milliseconds: 400 µs spent of 1 ms leaves 1. Once the timeout is spent,
// 0 is left. A deadline beyond the clock gives no limit instead of wrapping, whether from 2^63 ms
// or from 6 ms when only 5 ms remain before time_point::max.
TEST(RequestDeadline, TimeLeftForEveryTimeOutAPageMayGive) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const Clock::time_point start = Clock::time_point(hours(24));
    const Clock::time_point late = Clock::time_point::max() - milliseconds(5);
    struct Case {
        std::string name;
        std::optional<std::uint64_t> timeout_ms;
        Clock::time_point start;
        Clock::duration elapsed;
        std::optional<std::uint64_t> left;  // nothing: no limit
    };
    const std::vector<Case> cases = {
        {"none given", std::nullopt, start, hours(24 * 365), std::nullopt},
        {"zero is no time at all", 0, start, Clock::duration::zero(), 0},
        {"one millisecond", 1, start, Clock::duration::zero(), 1},
        {"part of a millisecond left counts whole", 1, start, microseconds(400), 1},
        {"one millisecond, passed", 1, start, milliseconds(1), 0},
        {"long past", 1500, start, hours(1), 0},
        {"the time already spent counts", 1500, start, milliseconds(1000), 500},
        {"about thirty years", 1'000'000'000'000, start, Clock::duration::zero(), 1'000'000'000'000},
        // Beyond what a signed count of nanoseconds reaches from now.
        {"ten to the thirteenth", 10'000'000'000'000, start, hours(1), std::nullopt},
        {"above the signed range", std::uint64_t{1} << 63, start, Clock::duration::zero(), std::nullopt},
        {"the largest", kLargest, start, Clock::duration::zero(), std::nullopt},
        {"the largest, much later", kLargest, start, hours(24 * 365 * 100), std::nullopt},
        {"up to the clock's end", 5, late, Clock::duration::zero(), 5},
        {"past the clock's end", 6, late, Clock::duration::zero(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestDeadline deadline(c.timeout_ms, c.start);
        EXPECT_EQ(deadline.left_ms(c.start + c.elapsed), c.left);
        // passed() holds exactly when 0 ms are left, so a deadline with no limit never passes.
        EXPECT_EQ(deadline.passed(c.start + c.elapsed), c.left == std::uint64_t{0});
    }
}

}  // namespace
}  // namespace brevix::shell::facilities
