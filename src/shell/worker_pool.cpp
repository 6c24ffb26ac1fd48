#include "shell/worker_pool.hpp"

#include <exception>
#include <string>

#include "base/fatal.hpp"
#include "base/thread_name.hpp"

namespace brevix::shell {

WorkerPool::WorkerPool(std::size_t threads) : m_thread_count(threads == 0 ? 1 : threads) {}

namespace {

// Set on a worker whose own pool shut down from one of its tasks.
thread_local bool t_released_by_own_pool = false;

}  // namespace

WorkerPool::~WorkerPool() {
    shutdown();
}

bool WorkerPool::spawn(std::function<void()> task) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) return false;
        m_tasks.push_back(std::move(task));
        if (m_idle < m_tasks.size() && m_threads.size() < m_thread_count) {
            m_threads.emplace_back([this] { worker_main(); });
        }
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
        dropped.swap(m_tasks);
    }
    m_wake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // A task shutting its own pool down, perhaps by releasing it.
            t_released_by_own_pool = true;
            thread.detach();
        } else {
            thread.join();
        }
    }
    // Released outside the lock: a task may hold the last reference to
    // something whose release spawns.
    dropped.clear();
}

void WorkerPool::worker_main() {
    base::set_current_thread_name(kThreadName);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            if (m_stopping) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // A failing task ends only itself; the thread takes the next one.
        try {
            task();
        } catch (const base::FatalStop&) {
            // Reported where it was made.
        } catch (const std::exception& error) {
            base::write_failure_report(std::string("a worker task failed: ") + error.what(),
                                       {__FILE__, __LINE__, 0});
        } catch (...) {
            base::write_failure_report("a worker task failed", {__FILE__, __LINE__, 0});
        }
        // The task may hold the last reference to the pool's owner: then
        // the pool is gone once the task is, and this thread must not touch
        // it again.
        task = nullptr;
        if (t_released_by_own_pool) return;
    }
}

}  // namespace brevix::shell
