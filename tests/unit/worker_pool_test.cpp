#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace brevix::shell {
namespace {

using namespace std::chrono_literals;

// Tells when the task that owns it is released.
struct ReleaseSignal {
    std::shared_ptr<std::promise<void>> released = std::make_shared<std::promise<void>>();
    ReleaseSignal() = default;
    ReleaseSignal(const ReleaseSignal&) = default;
    ReleaseSignal(ReleaseSignal&&) = default;
    ReleaseSignal& operator=(const ReleaseSignal&) = delete;
    ~ReleaseSignal() {
        if (released && released.use_count() == 1) released->set_value();
    }
};

TEST(WorkerPool, RunsTasksAndDropsQueuedOnesAtShutdown) {
    WorkerPool pool(1);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::promise<void> started;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.spawn([&] {
        started.set_value();
        open.wait();
        ++ran;
    }));
    ASSERT_TRUE(pool.spawn([&] { ++ran; }));
    started.get_future().wait();
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.set_value();
    });
    pool.shutdown();
    opener.join();
    // The running task finished; the queued one never ran.
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(pool.spawn([] {}));
}

// The pool's owner may be kept alive only by a task that runs on the pool:
// its release ends the pool on its own worker, which must then let go of it
// (AddressSanitizer sees any later use of the freed pool).
TEST(WorkerPool, ATaskHoldingTheLastReferenceEndsThePoolOnItsOwnWorker) {
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_shared<WorkerPool>(2);
        ReleaseSignal signal;
        std::future<void> released = signal.released->get_future();
        WorkerPool& raw = *pool;
        ASSERT_TRUE(raw.spawn([pool = std::move(pool), signal = std::move(signal)] {}));
        ASSERT_EQ(released.wait_for(10s), std::future_status::ready);
    }
    // Give the last detached worker time to run past the release.
    std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace brevix::shell
