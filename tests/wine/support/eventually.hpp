// Waiting for something another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace brevix::test_support {

// Polls until `done` holds or the limit passes; its last answer.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace brevix::test_support
