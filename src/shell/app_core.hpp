// The shared inside of the running application that every AppHandle points
// to. Only the shell's own files include this.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/event_loop.hpp"
#include "shell/result.hpp"
#include "shell/state_registry.hpp"
#include "shell/window.hpp"
#include "shell/worker_pool.hpp"

namespace brevix::shell::detail {

// Delivers an event to the pages that listen for it (the script bridge
// provides it); the payload is compact JSON text.
using PageEmitter = std::function<Result<void>(std::string_view event, const std::string& payload)>;

struct AppCore {
    StateRegistry state;

    // Set when the application is built; constant afterwards.
    std::shared_ptr<const context::ApplicationContext> context;
    std::string identifier;

    // Events.
    std::atomic<EventId> next_listener_id{0};
    std::mutex listeners_mutex;
    struct NativeListener {
        std::string event;
        std::shared_ptr<EventListener> listener;
    };
    std::map<EventId, NativeListener> listeners;
    PageEmitter emit_to_pages;  // set before the loop runs, then constant

    // Windows, in creation order; changed on the main thread only.
    mutable std::mutex windows_mutex;
    std::vector<std::shared_ptr<Window>> windows;

    // The loop while it runs; null before and after.
    std::mutex loop_mutex;
    EventLoop* loop = nullptr;
    std::thread::id main_thread;

    WorkerPool workers;
    std::atomic<bool> restart_requested{false};

    [[nodiscard]] std::shared_ptr<Window> find_window(std::string_view label) const;
    bool post(Task task);
    void quit(int code);
};

}  // namespace brevix::shell::detail
