// A few worker threads that stand in for an asynchronous runtime: the
// facilities run their slow commands (network, notifications) here so the
// main thread stays free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brevix::shell {

class WorkerPool {
public:
    static constexpr std::size_t kDefaultThreads = 4;
    static constexpr const char* kThreadName = "brevix-worker";

    explicit WorkerPool(std::size_t threads = kDefaultThreads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Drops the queued tasks and waits for the running ones.
    ~WorkerPool();

    // Threads start with the first task. False once the pool is shutting down.
    bool spawn(std::function<void()> task);
    // As the destructor, but the pool object stays.
    void shutdown();

private:
    void worker_main();

    std::size_t m_thread_count;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;  // threads waiting for a task
    bool m_stopping = false;
};

}  // namespace brevix::shell
