/*
 * Implements the poisoning lock. lock passes the held mutex to a Guard, and a Guard destroyed
 * during a new unwind poisons the lock.
 */
#include "stream/streamer.hpp"

#include <exception>

#include "base/fatal.hpp"
#include "stream/messages.hpp"

namespace brevix::stream {

void stream_fatal_stop(std::string_view message, base::SourceLocation where) {
    base::fatal_stop(message, where);
}

Streamer::Guard Streamer::lock(base::SourceLocation where) {
    std::unique_lock<std::mutex> held(m_mutex);
    if (m_poisoned) {
        // The mutex is released first, so the fatal stop never runs with it held.
        held.unlock();
        stream_fatal_stop(kPoisonedLock, where);
    }
    // This gives up ownership without unlocking; the Guard adopts the mutex that is still held.
    held.release();
    return Guard(*this);
}

bool Streamer::poisoned() {
    const std::lock_guard<std::mutex> held(m_mutex);
    return m_poisoned;
}

Streamer::Guard::Guard(Streamer& streamer)
    : m_streamer(streamer),
      m_lock(streamer.m_mutex, std::adopt_lock),
      m_exceptions_at_entry(std::uncaught_exceptions()) {}

Streamer::Guard::~Guard() {
    // Only fatal stops unwind through code that holds the lock.
    if (std::uncaught_exceptions() > m_exceptions_at_entry) m_streamer.m_poisoned = true;
}

}  // namespace brevix::stream
