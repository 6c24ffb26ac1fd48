/*
 * Builds the application context on a thread of its own and turns the outcome into either the
 * context or the end of the process. context_thread_main runs on that thread, catches every
 * exception, and stores either the built context or a FatalStop in the ContextThreadResult.
 * run_context_thread starts and joins the thread, and context_step takes the slot once.
 */
#include "shell/context_thread.hpp"

#include <cstdlib>
#include <stdexcept>

#include "base/thread_name.hpp"

namespace brevix::shell {

context::ApplicationContext build_application_context(context::EmbeddedAssets assets,
                                                      const ContextBuildStep& step) {
    // A non-empty step replaces the default builder; the assets are moved into whichever one runs.
    if (step) return step(std::move(assets));
    return context::application_context(std::move(assets));
}

void context_thread_main(ContextThreadResult& result, context::EmbeddedAssets assets,
                         const ContextBuildStep& step) noexcept {
    base::set_current_thread_name(kContextThreadName);
    // No other thread allocates while the start-up thread waits in the join.
    const bool previous = base::set_alloc_error_stop(true);
    // Reports the message at the context-generation location, then stores a FatalStop with the
    // same text, so every exception reaches context_step as a panic.
    const auto stop_from = [&result](std::string_view message) {
        base::write_failure_report(message, context::kContextGenerationLocation);
        result.store_panicked(base::FatalStop(std::string(message)));
    };
    try {
        result.store_finished(build_application_context(std::move(assets), step));
    } catch (base::FatalStop& stop) {
        // Stored without a second report; length_error must be caught before std::exception, since
        // it derives from it.
        result.store_panicked(std::move(stop));
    } catch (const std::length_error&) {
        // A size computation overflowed.
        stop_from("capacity overflow");
    } catch (const std::exception& error) {
        stop_from(error.what());
    } catch (...) {
        stop_from("an unknown exception left the construction");
    }
    (void)base::set_alloc_error_stop(previous);
}

ContextThreadResult run_context_thread(context::EmbeddedAssets assets, const ContextThreadOptions& options) {
    ContextThreadResult result;
    // Captures result and assets by reference, which holds only because the thread is joined
    // before this function returns.
    const std::function<void()> body = [&] { context_thread_main(result, std::move(assets), options.step); };
    // Gives error text only when the thread could not start; a thread that ran always yields
    // nothing here.
    if (auto error = detail::run_thread_and_join(options.stack_reservation, body)) {
        base::fatal_stop(std::string(kThreadStartFailureText) + ": " + *error,
                         context::kContextGenerationLocation);
    }
    return result;
}

context::ApplicationContext context_step(context::EmbeddedAssets assets,
                                         const ContextThreadOptions& options) {
    ContextThreadResult result = run_context_thread(std::move(assets), options);
    ContextThreadResult::Outcome outcome = result.take();
    // Anything else, including a slot still pending, takes the exit path below.
    if (auto* finished = std::get_if<context::ApplicationContext>(&outcome)) return std::move(*finished);
    // Panicked: the payload stays unread and unreleased.
    base::write_standard_error(kContextPanickedLine);
    std::exit(base::kFatalStopExitCode);
}

}  // namespace brevix::shell
