// The streaming state the shell keeps for the program: one lock over a slot
// for at most one running streamer.
//
// The slot is filled only by `stream_start`, and only when empty; it is
// emptied only by the streamer's output-reader thread, once the output has
// ended. Stop requests and stop timers read it and leave it as it was.
// Nobody holds the lock while sleeping or waiting for the streamer.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/fatal.hpp"

namespace brevix::stream {

// The running streamer: its process, its primary thread and the write end of
// its standard input. Defined by the platform layer; releasing it closes the
// handles and neither waits for the streamer nor ends it.
struct StreamerProcess;

struct StreamerProcessDeleter {
    void operator()(StreamerProcess* process) const noexcept;
};
using StreamerSlot = std::unique_ptr<StreamerProcess, StreamerProcessDeleter>;

class Streamer {
public:
    class Guard;

    // The name under which messages quote this type.
    static constexpr std::string_view k_state_type_name = "brevix_app_lib::stream::Streamer";

    Streamer() = default;
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // Takes the lock. A lock left poisoned by an earlier fatal stop makes
    // this a fatal stop of the calling thread.
    [[nodiscard]] Guard lock(base::SourceLocation where = base::SourceLocation::current());

    // True once a thread has made a fatal stop while holding the lock.
    [[nodiscard]] bool poisoned();

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    StreamerSlot m_slot;
};

// Holds the lock; a fatal stop that unwinds through it leaves the lock
// poisoned.
class Streamer::Guard {
public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    [[nodiscard]] StreamerSlot& slot() noexcept { return m_streamer.m_slot; }

private:
    friend class Streamer;
    explicit Guard(Streamer& streamer);

    Streamer& m_streamer;
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry;
};

// A fatal stop at the caller's place.
[[noreturn]] void stream_fatal_stop(std::string_view message,
                                    base::SourceLocation where = base::SourceLocation::current());

}  // namespace brevix::stream
