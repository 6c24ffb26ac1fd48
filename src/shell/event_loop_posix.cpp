// The native build's loop: a queue and a condition variable.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "shell/event_loop.hpp"

namespace brevix::shell {

namespace {

class QueueLoop final : public EventLoop {
public:
    bool post(Task task) override {
        if (!task) return false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_ended) return false;
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return true;
    }

    // Tasks run in the order they were posted; a quit takes its turn like a
    // task, as a quit message does in a Windows message queue.
    int run() override {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                if (!task) {
                    m_ended = true;
                    std::deque<Task> dropped;
                    dropped.swap(m_tasks);
                    const int code = *m_exit_code;
                    lock.unlock();
                    return code;
                }
            }
            detail::run_loop_task(task);
        }
    }

    void quit(int code) override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_exit_code || m_ended) return;
            m_exit_code = code;
            m_tasks.emplace_back();  // the quit marker
        }
        m_wake.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::optional<int> m_exit_code;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<EventLoop> create_event_loop() {
    return std::make_unique<QueueLoop>();
}

namespace detail {

void exit_process(int code) noexcept {
    cleanup_before_exit();
    std::_Exit(code);
}

// The native build shows no icons.
void platform_cleanup_before_exit() noexcept {}

}  // namespace detail

}  // namespace brevix::shell
