/*
 * Runs a callable on a pthread with a chosen stack size and waits for it, reporting a start
 * failure as text. The std::function goes by address through pthread_create's void* argument, and
 * thread_entry casts it back; this works only because the join keeps body alive for the thread's
 * whole run.
 */
#include <pthread.h>

#include <cerrno>
#include <system_error>

#include "shell/context_thread.hpp"

namespace brevix::shell::detail {

namespace {

void* thread_entry(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

std::string render_error(int code) {
    const char* kind = "uncategorized";
    switch (code) {
        case ENOMEM:
            kind = "out of memory";
            break;
        case EAGAIN:
            kind = "resource limit reached";
            break;
        case EPERM:
            kind = "permission denied";
            break;
        case EINVAL:
            kind = "invalid input";
            break;
        default:
            break;
    }
    // The result is the system message followed by, for example, "(permission denied, os error
    // <code>)".
    return std::system_category().message(code) + " (" + kind + ", os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::string> run_thread_and_join(std::size_t stack_reservation,
                                               const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return render_error(error);
    // A rejected size, such as one below the platform minimum, skips pthread_create and is
    // reported like a failed start.
    int error = pthread_attr_setstacksize(&attributes, stack_reservation);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, thread_entry, const_cast<std::function<void()>*>(&body));
    // Runs whenever init succeeded, whether or not the thread started.
    pthread_attr_destroy(&attributes);
    if (error != 0) return render_error(error);
    pthread_join(thread, nullptr);
    return std::nullopt;
}

}  // namespace brevix::shell::detail
