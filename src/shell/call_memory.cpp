/*
 * Remembers, per document label, each call by its CallKey so that a repeated arrival gets the kept
 * answer instead of running the command again. arrive records a new call and returns a sink whose
 * lambda owns a Completion; later arrivals of the same key either queue their delivery or receive
 * the stored answer. Completion::finish marks the call done, and if the call is still kept it
 * moves onto the document's done deque, where keep_done trims by count and bytes. It then hands
 * the answer to the first arrival's delivery and to every queued one. end_document drops a label's
 * table and marks its calls unkept. One mutex guards all tables, and completions hold the state by
 * shared pointer, so they can finish after the CallMemory is gone.
 */
#include "shell/call_memory.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace brevix::shell {

namespace {

using SharedAnswer = std::shared_ptr<const CommandAnswer>;

// Size counted against the byte limit: the JSON text length, the raw byte count, or for an error
// its string length or else its dumped length. The dump replaces invalid UTF-8, so a malformed
// error value cannot throw here.
std::size_t answer_size(const CommandAnswer& answer) {
    switch (answer.kind) {
        case CommandAnswer::Kind::Json:
            return answer.json_text.size();
        case CommandAnswer::Kind::Raw:
            return answer.bytes.size();
        case CommandAnswer::Kind::Error:
            if (answer.error.is_string()) return answer.error.get_ref<const std::string&>().size();
            return answer.error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    }
    // Reached only for a kind value outside the three enumerators.
    return 0;
}

}  // namespace

namespace detail {

struct CallMemoryState {
    struct Call {
        CallKey key;
        // In its document's table; false once the document ended or the
        // call was pushed out for room, after which its answer is kept
        // nowhere.
        bool kept = true;
        // Answered, or every responder released unanswered (answer null).
        bool done = false;
        SharedAnswer answer;
        std::vector<AnswerDelivery> waiting;
        // Set in finish, and zero for a call given up without an answer. It is added to the
        // document total only when the call enters the done deque, and subtracted when the call
        // leaves it.
        std::size_t bytes = 0;
    };

    struct Document {
        std::map<CallKey, std::shared_ptr<Call>> calls;
        // Holds only finished calls that are still kept. Its order alone decides which answer is
        // given up first.
        std::deque<std::shared_ptr<Call>> done;  // oldest first
        std::size_t bytes = 0;
    };

    explicit CallMemoryState(CallMemoryLimits given) : limits(given) {}

    // With the lock held.
    void keep_done(Document& document, const std::shared_ptr<Call>& call) {
        document.done.push_back(call);
        document.bytes += call->bytes;
        // Trims while the count is over its limit, or while bytes are over and more than one
        // answer remains. Example: with a 32 MiB byte limit, a 1 MiB answer and then a new 40 MiB
        // one give 41 MiB; the 1 MiB one goes, and the loop stops at one entry although 40 MiB is
        // still over.
        while (document.done.size() > limits.answers ||
               (document.bytes > limits.bytes && document.done.size() > 1)) {
            const std::shared_ptr<Call> oldest = std::move(document.done.front());
            document.done.pop_front();
            document.bytes -= oldest->bytes;
            // A later arrival of this key finds no record and runs the call as new. The Completion
            // keeps its own reference to the record.
            document.calls.erase(oldest->key);
            oldest->kept = false;
        }
    }

    const CallMemoryLimits limits;
    std::mutex mutex;
    std::map<std::string, Document, std::less<>> documents;
};

}  // namespace detail

namespace {

// The answering end of a call's first arrival. It lives inside the call's
// responder, so its end without an answer means the call was given up.
class Completion {
public:
    using State = detail::CallMemoryState;

    Completion(std::shared_ptr<State> state, std::string document, std::shared_ptr<State::Call> call,
               AnswerDelivery deliver)
        : m_state(std::move(state)),
          m_document(std::move(document)),
          m_call(std::move(call)),
          m_deliver(std::move(deliver)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // A sink released without answering finishes with a null answer. The call is then done with no
    // answer, so queued arrivals and any later arrival get nothing, and the record stays kept with
    // zero bytes.
    ~Completion() {
        if (!m_finished.exchange(true)) finish(nullptr);
    }

    void answer(CommandAnswer answer) {
        // The exchange lets only the first of answer() and the destructor finish; a second answer
        // is dropped.
        if (m_finished.exchange(true)) return;
        finish(std::make_shared<const CommandAnswer>(std::move(answer)));
    }

private:
    void finish(const SharedAnswer& answer) {
        std::vector<AnswerDelivery> waiting;
        {
            const std::lock_guard lock(m_state->mutex);
            State::Call& call = *m_call;
            call.done = true;
            call.answer = answer;
            // Waiting deliveries are taken under the lock with done already set, so an arrival
            // after this point reads call.answer instead of joining the list. The clear leaves the
            // moved-from vector in a known empty state.
            waiting = std::move(call.waiting);
            call.waiting.clear();
            if (call.kept) {
                call.bytes = answer ? answer_size(*answer) : 0;
                const auto document = m_state->documents.find(m_document);
                if (document != m_state->documents.end()) m_state->keep_done(document->second, m_call);
            }
        }
        // Outside the lock: a delivery may take its time, or arrive again.
        if (!answer) return;
        // The first arrival's delivery goes first, then the others in the order they arrived.
        if (m_deliver) m_deliver(*answer);
        for (const AnswerDelivery& deliver : waiting) {
            if (deliver) deliver(*answer);
        }
    }

    std::shared_ptr<State> m_state;
    std::string m_document;
    std::shared_ptr<State::Call> m_call;
    AnswerDelivery m_deliver;
    std::atomic<bool> m_finished{false};
};

}  // namespace

using State = detail::CallMemoryState;

CallMemory::CallMemory(CallMemoryLimits limits) : m_state(std::make_shared<State>(limits)) {}

// Creates the table the first time a label is seen. A new key returns a sink; an unfinished call
// queues `deliver`; a finished call delivers its answer after the lock is released.
std::optional<AnswerSink> CallMemory::arrive(std::string_view document, CallKey key, AnswerDelivery deliver) {
    SharedAnswer answer;
    {
        const std::lock_guard lock(m_state->mutex);
        auto table = m_state->documents.find(document);
        if (table == m_state->documents.end())
            table = m_state->documents.emplace(std::string(document), State::Document{}).first;
        auto& calls = table->second.calls;
        const auto found = calls.find(key);
        if (found == calls.end()) {
            auto call = std::make_shared<State::Call>();
            // The key is copied into the record before it is moved into the map; the reverse order
            // would leave the record with an emptied key.
            call->key = key;
            calls.emplace(std::move(key), call);
            auto completion =
                std::make_shared<Completion>(m_state, std::string(document), call, std::move(deliver));
            // Copies of this sink share one Completion, which finishes at the first answer or when
            // the last copy goes.
            return AnswerSink([completion](CommandAnswer given) { completion->answer(std::move(given)); });
        }
        State::Call& call = *found->second;
        if (!call.done) {
            call.waiting.push_back(std::move(deliver));
            return std::nullopt;
        }
        // The shared answer is taken under the lock and delivered after it. A null answer, from a
        // call given up, delivers nothing.
        answer = call.answer;
    }
    if (answer && deliver) deliver(*answer);
    return std::nullopt;
}

void CallMemory::end_document(std::string_view document) {
    // The table is moved out and destroyed when the function returns, after the lock is released.
    // Running completions keep their records alive, see kept as false, and add nothing. An unknown
    // label is a no-op.
    State::Document gone;
    {
        const std::lock_guard lock(m_state->mutex);
        const auto found = m_state->documents.find(document);
        if (found == m_state->documents.end()) return;
        gone = std::move(found->second);
        m_state->documents.erase(found);
        for (auto& [key, call] : gone.calls)
            call->kept = false;
    }
}

}  // namespace brevix::shell
