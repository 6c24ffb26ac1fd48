// The calls a page's document has made, so that a call that reaches the
// native side a second time is answered and not run again. The page's bridge
// sends a call once more by message when its fetch, or the reading of the
// fetch's answer, fails; by then the first request may well have reached the
// native side, and a command with effects (a stream start, an update install,
// a channel fetch that takes its data) must not run twice.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace brevix::shell {

// A call as the page names it. The page draws both ids at random for each
// call, so the pair names one call of one document. The origin the call
// came from is part of it, so that a frame of another origin can never be
// handed the answer of a call it did not make.
struct CallKey {
    std::string command;
    std::string origin;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;

    auto operator<=>(const CallKey&) const = default;
};

// Receives the answer of a call on the path one arrival came by. Every
// arrival of a call is handed the same answer object.
using AnswerDelivery = std::function<void(const CommandAnswer&)>;

// How much each document keeps of its answered calls, oldest given up first.
// A resend follows its call within moments, so a short memory is enough.
struct CallMemoryLimits {
    std::size_t answers = 512;
    // The newest answer is kept even when it alone is larger: a resent
    // channel fetch must find its data however large it is.
    std::size_t bytes = 32U << 20U;
};

namespace detail {
struct CallMemoryState;
}

// Thread-safe: calls arrive on the main thread, answers come from any thread.
class CallMemory {
public:
    explicit CallMemory(CallMemoryLimits limits = {});

    // The first arrival of a call gets the sink to build the call's responder
    // from: the call runs, and its answer goes to `deliver` and is kept for
    // later arrivals. A later arrival gets nothing to run: `deliver` receives
    // the call's answer, on this thread at once when it exists, else on the
    // thread that answers the call. A call whose every responder is released
    // unanswered leaves its later arrivals unanswered as well.
    [[nodiscard]] std::optional<AnswerSink> arrive(std::string_view document, CallKey key,
                                                   AnswerDelivery deliver);

    // The document shown under the label ended. Its calls are forgotten; the
    // ones still running answer the arrivals they have but keep nothing.
    void end_document(std::string_view document);

private:
    std::shared_ptr<detail::CallMemoryState> m_state;
};

}  // namespace brevix::shell
