/*
 * Keeps one release observer per thread and passes each release note to it; with no observer set,
 * notes are simply dropped.
 */
#include "context/release_trace.hpp"

namespace brevix::context::detail {

namespace {
thread_local ReleaseObserver* t_observer = nullptr;
}  // namespace

ReleaseObserver* set_release_observer(ReleaseObserver* observer) noexcept {
    ReleaseObserver* previous = t_observer;
    t_observer = observer;
    return previous;
}

// Only the calling thread's observer hears the note.
void note_release(std::string_view piece) noexcept {
    if (t_observer != nullptr) t_observer->released(piece);
}

}  // namespace brevix::context::detail
