// The start-up routine's context step: the application context is built on a
// thread of its own with a large stack, and its outcome comes back through a
// one-shot slot after the join.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/fatal.hpp"
#include "context/application_context.hpp"

namespace brevix::shell {

inline constexpr std::string_view kContextThreadName = "brevix: create generated context";
static_assert(kContextThreadName.size() == 32);

// A reservation, not a commit: the pages are committed as the stack grows.
inline constexpr std::size_t kContextThreadStackReservation = std::size_t{8} << 20;

// The one line the start-up routine writes when building the context stopped.
inline constexpr std::string_view kContextPanickedLine =
    "The Brevix shell's generated application context panicked while it was being created.\n";

inline constexpr std::string_view kThreadStartFailureText = "unable to create thread with 8MiB stack";

// What the context thread runs; `context::application_context` in the program.
using ContextBuildStep = std::function<context::ApplicationContext(context::EmbeddedAssets)>;

// Written once by the context thread as its last action, taken once by the
// start-up thread after the join; the join orders the two, so no lock.
class ContextThreadResult {
public:
    enum class State { Pending, Finished, Panicked };
    using Outcome = std::variant<std::monostate, context::ApplicationContext, base::FatalStop>;

    [[nodiscard]] State state() const noexcept { return static_cast<State>(m_outcome.index()); }
    void store_finished(context::ApplicationContext context) { m_outcome = std::move(context); }
    void store_panicked(base::FatalStop payload) { m_outcome = std::move(payload); }
    // Leaves the slot pending.
    [[nodiscard]] Outcome take() { return std::exchange(m_outcome, Outcome{}); }

private:
    Outcome m_outcome;
};

struct ContextThreadOptions {
    ContextBuildStep step;  // context::application_context when empty
    std::size_t stack_reservation = kContextThreadStackReservation;
};

[[nodiscard]] context::ApplicationContext build_application_context(context::EmbeddedAssets assets,
                                                                    const ContextBuildStep& step);

// The context thread's body: names the thread, makes failed allocations
// immediate stops, builds the context and stores the outcome. Nothing escapes.
void context_thread_main(ContextThreadResult& result, context::EmbeddedAssets assets,
                         const ContextBuildStep& step) noexcept;

// Starts the context thread, joins it and returns what it stored. A thread
// that cannot be started is a fatal stop of the calling thread.
[[nodiscard]] ContextThreadResult run_context_thread(context::EmbeddedAssets assets,
                                                     const ContextThreadOptions& options = {});

// The start-up routine's context step: the context, or, when building it
// stopped, kContextPanickedLine on standard error and exit code 101.
[[nodiscard]] context::ApplicationContext context_step(context::EmbeddedAssets assets,
                                                       const ContextThreadOptions& options = {});

namespace detail {

// Runs `body` on a new thread with the given stack reservation and waits for
// it. On failure to start, the system's error rendered as text.
[[nodiscard]] std::optional<std::string> run_thread_and_join(std::size_t stack_reservation,
                                                             const std::function<void()>& body);

}  // namespace detail

}  // namespace brevix::shell
