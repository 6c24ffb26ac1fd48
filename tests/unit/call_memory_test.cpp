/*
 * Tests CallMemory, which makes sure a call resent within one document runs only once. Calls are
 * told apart by document, command, origin and both callback ids. arrive returns an AnswerSink when
 * the call should run; otherwise it returns nothing and passes the given delivery the remembered
 * answer, at once if there is one, or when the running call answers. A CommandResponder wraps the
 * sink and answers once, and that one answer object reaches the first arrival and every waiting or
 * later arrival. Limits on the count and total size of remembered answers push out the oldest, and
 * end_document forgets a document's calls.
 */
#include "shell/call_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brevix::shell {
namespace {

// What one arrival was handed: each answer with the address it had, so that
// tests can tell one shared answer from copies of it.
class Arrival {
public:
    // The delivery holds the state through a shared_ptr, so it can be stored or moved by
    // CallMemory and run on any thread while this Arrival still reads the same records under the
    // lock.
    AnswerDelivery delivery() {
        return [state = m_state](const CommandAnswer& answer) {
            const std::lock_guard lock(state->mutex);
            state->answers.push_back(answer);
            // Storing the address of the answer passed in is what lets the tests tell one shared
            // answer object from copies of it.
            state->addresses.push_back(&answer);
            state->threads.push_back(std::this_thread::get_id());
        };
    }

    // The readers use at(), so the tests check count() before reading an index.
    [[nodiscard]] std::size_t count() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->answers.size();
    }
    [[nodiscard]] CommandAnswer answer(std::size_t index = 0) const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->answers.at(index);
    }
    [[nodiscard]] const CommandAnswer* address(std::size_t index = 0) const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->addresses.at(index);
    }
    [[nodiscard]] std::thread::id thread(std::size_t index = 0) const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->threads.at(index);
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<CommandAnswer> answers;
        std::vector<const CommandAnswer*> addresses;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Parameters come in the order command, callback, error, origin, while CallKey is built with
// origin second.
CallKey key(std::string command, std::uint32_t callback, std::uint32_t error,
            std::string origin = "https://meet.brevix.example") {
    return CallKey{std::move(command), std::move(origin), callback, error};
}

// Summarizes an answer for comparison; raw answers only by size, so the tests that need the bytes
// compare them separately.
std::string text_of(const CommandAnswer& answer) {
    switch (answer.kind) {
        case CommandAnswer::Kind::Json:
            return "json " + answer.json_text;
        case CommandAnswer::Kind::Raw:
            return "raw " + std::to_string(answer.bytes.size());
        case CommandAnswer::Kind::Error:
            return "error " + answer.error.dump();
    }
    return {};
}

// Only an exact match of document, origin, command and both ids counts as the same call; ids that
// are merely swapped make a different call.
TEST(CallMemoryTest, ASecondArrivalOfTheSameCallInTheSameDocumentDoesNotRunAgain) {
    struct Case {
        const char* name;
        std::string document;
        CallKey again;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"the same command and ids", "main", key("stream_start", 7, 8), false},
        {"another command with the same ids", "main", key("stream_stop", 7, 8), true},
        {"another success id", "main", key("stream_start", 9, 8), true},
        {"another error id", "main", key("stream_start", 7, 9), true},
        {"the ids swapped", "main", key("stream_start", 8, 7), true},
        {"the same call from another web view", "other", key("stream_start", 7, 8), true},
        {"the same call from another origin", "main", key("stream_start", 7, 8, "http://localhost:3010"),
         true},
    };
    // Each case runs once with the first call already answered and once while it is still running.
    for (const bool answered_first : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (answered_first ? ", after the answer" : ", while running"));
            CallMemory memory;
            Arrival first;
            std::optional<AnswerSink> sink =
                memory.arrive("main", key("stream_start", 7, 8), first.delivery());
            ASSERT_TRUE(sink.has_value());
            // A sink returned for a rerun is never answered and is dropped at the end of the
            // iteration, which is why such an arrival's count stays 0.
            const CommandResponder responder(std::move(*sink));
            // resolve(nullptr) answers with JSON null.
            if (answered_first) responder.resolve(nullptr);

            Arrival again;
            const std::optional<AnswerSink> second = memory.arrive(c.document, c.again, again.delivery());
            EXPECT_EQ(second.has_value(), c.runs);
            // While running, the duplicate arrival is answered only now, by the first call's
            // reject.
            if (!answered_first) responder.reject("Already streaming.");
            ASSERT_EQ(first.count(), 1U);
            if (c.runs) {
                EXPECT_EQ(again.count(), 0U) << "a call that runs is answered by its own responder";
                continue;
            }
            ASSERT_EQ(again.count(), 1U);
            EXPECT_EQ(text_of(again.answer()), text_of(first.answer()));
            EXPECT_EQ(again.address(), first.address()) << "every arrival shares the one answer";
        }
    }
}

// The waiting arrival gets nothing until the answer exists, and the late one gets it as soon as it
// arrives; every kind of answer reaches all three once.
TEST(CallMemoryTest, EveryLaterArrivalGetsTheAnswerOnceWhateverItsKind) {
    const std::vector<std::pair<const char*, CommandAnswer>> answers = {
        {"json", CommandAnswer::success_json_text(R"({"a":[1,2]})")},
        {"raw", CommandAnswer::success_raw(Bytes{0, 1, 255})},
        {"failure", CommandAnswer::failure("data not found")},
        {"failure value", CommandAnswer::failure(nlohmann::json{{"code", 3}})},
    };
    for (const auto& [name, given] : answers) {
        SCOPED_TRACE(name);
        CallMemory memory;
        Arrival first;
        Arrival waiting;
        Arrival late;
        std::optional<AnswerSink> sink =
            memory.arrive("main", key("plugin:updater|download", 1, 2), first.delivery());
        ASSERT_TRUE(sink.has_value());
        EXPECT_FALSE(
            memory.arrive("main", key("plugin:updater|download", 1, 2), waiting.delivery()).has_value());
        EXPECT_EQ(waiting.count(), 0U) << "nothing to give before the call answers";

        const CommandResponder responder(std::move(*sink));
        EXPECT_TRUE(responder.answer(given));
        // The responder refuses a second answer, so no arrival gets two.
        EXPECT_FALSE(responder.resolve("a second answer")) << "the responder still answers once";
        EXPECT_FALSE(
            memory.arrive("main", key("plugin:updater|download", 1, 2), late.delivery()).has_value());

        for (const Arrival* arrival : {&first, &waiting, &late}) {
            ASSERT_EQ(arrival->count(), 1U);
            EXPECT_EQ(text_of(arrival->answer()), text_of(given));
            EXPECT_EQ(arrival->answer().bytes, given.bytes);
        }
    }
}

TEST(CallMemoryTest, TheOldestAnswersGoFirstWhenTheCountOrTheSizeIsExceeded) {
    // Builds a JSON string of exactly size bytes counting the quotes, so size must be at least 2.
    const auto answer_with = [](std::size_t size) {
        return CommandAnswer::success_json_text('"' + std::string(size - 2, 'x') + '"');
    };
    struct Case {
        const char* name;
        CallMemoryLimits limits;
        std::vector<std::size_t> sizes;  // calls 0, 1, ... answered in turn
        std::vector<bool> still_answered;
    };
    // Limits are read as the count, then the total size. For example, 10+10+11 bytes makes 31,
    // which is over 30, so call 0 goes and 21 bytes remain. With 10, 40, 10, the 40-byte answer
    // pushes out call 0 and stays alone past the limit, then the last 10 pushes it out.
    const std::vector<Case> cases = {
        {"within both bounds", {3, 100}, {10, 10, 10}, {true, true, true}},
        {"one answer past the count", {3, 100}, {10, 10, 10, 10}, {false, true, true, true}},
        {"two answers past the count", {3, 100}, {10, 10, 10, 10, 10}, {false, false, true, true, true}},
        {"exactly the size", {10, 30}, {10, 10, 10}, {true, true, true}},
        {"one byte past the size", {10, 30}, {10, 10, 11}, {false, true, true}},
        {"a large answer pushes several out", {10, 30}, {10, 10, 10, 25}, {false, false, false, true}},
        {"the newest is kept even alone past the size", {10, 30}, {10, 10, 40}, {false, false, true}},
        {"and goes as soon as another comes", {10, 30}, {10, 40, 10}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallMemory memory(c.limits);
        for (std::uint32_t i = 0; i < c.sizes.size(); ++i) {
            // A null delivery is accepted for a call that runs itself.
            std::optional<AnswerSink> sink = memory.arrive("main", key("test", i, i + 1000), nullptr);
            ASSERT_TRUE(sink.has_value());
            // The temporary responder answers and is destroyed in the same statement.
            CommandResponder(std::move(*sink)).answer(answer_with(c.sizes[i]));
        }
        // Asked from the newest down, so that a call that runs afresh pushes
        // out none of those still to be asked.
        for (std::size_t i = c.sizes.size(); i-- > 0;) {
            SCOPED_TRACE("call " + std::to_string(i));
            Arrival again;
            const std::optional<AnswerSink> sink = memory.arrive(
                "main", key("test", static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i) + 1000),
                again.delivery());
            // No sink means the answer is still remembered; a forgotten call gets a sink to run
            // afresh, and that sink is dropped unanswered.
            EXPECT_EQ(!sink.has_value(), c.still_answered[i]);
            EXPECT_EQ(again.count(), c.still_answered[i] ? 1U : 0U);
        }
    }
}

// Each quick answer is 12 bytes, over the 8-byte limit on its own, and the count limit is 1, yet
// the running slow call stays remembered through all ten.
TEST(CallMemoryTest, CallsStillRunningAreNeverGivenUpForRoom) {
    CallMemory memory(CallMemoryLimits{1, 8});
    Arrival first;
    std::optional<AnswerSink> running = memory.arrive("main", key("slow", 1, 2), first.delivery());
    ASSERT_TRUE(running.has_value());
    for (std::uint32_t i = 10; i < 20; ++i) {
        std::optional<AnswerSink> sink = memory.arrive("main", key("quick", i, i), nullptr);
        ASSERT_TRUE(sink.has_value());
        CommandResponder(std::move(*sink)).answer(CommandAnswer::success_json_text("\"0123456789\""));
    }
    Arrival again;
    // The resend waits and gets the slow call's answer, 5, once it is given.
    EXPECT_FALSE(memory.arrive("main", key("slow", 1, 2), again.delivery()).has_value());
    CommandResponder(std::move(*running)).resolve(5);
    ASSERT_EQ(again.count(), 1U);
    EXPECT_EQ(again.answer().json_text, "5");
    EXPECT_EQ(first.count(), 1U);
}

TEST(CallMemoryTest, TheEndOfADocumentForgetsItsCallsAndALateAnswerStaysWithItsOwnDocument) {
    // Room for one answer a document: an old answer taken into the new
    // document would push out the new document's own.
    CallMemory memory(CallMemoryLimits{1, 1U << 20U});
    // Memory for one answer per document, so bringing an old answer into the new document would
    // push out the new document's own.
    std::optional<AnswerSink> answered = memory.arrive("main", key("a", 1, 2), nullptr);
    ASSERT_TRUE(answered.has_value());
    CommandResponder(std::move(*answered)).resolve("old");

    Arrival running_first;
    Arrival running_again;
    std::optional<AnswerSink> running = memory.arrive("main", key("b", 3, 4), running_first.delivery());
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(memory.arrive("main", key("b", 3, 4), running_again.delivery()).has_value());

    // Another web view's document goes on.
    std::optional<AnswerSink> elsewhere = memory.arrive("other", key("a", 1, 2), nullptr);
    ASSERT_TRUE(elsewhere.has_value());
    CommandResponder(std::move(*elsewhere)).resolve("other");

    // Only "main" is forgotten; the answer remembered for "other" survives.
    memory.end_document("main");

    // The new document's calls run, even with ids the old one used.
    Arrival fresh;
    // The old ids now start a new call with nothing delivered.
    std::optional<AnswerSink> again = memory.arrive("main", key("a", 1, 2), fresh.delivery());
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(fresh.count(), 0U);

    // A call of the new document with the ids of the one still running
    // runs too, and the old call's late answer is not taken for its own.
    Arrival new_first;
    std::optional<AnswerSink> new_call = memory.arrive("main", key("b", 3, 4), new_first.delivery());
    ASSERT_TRUE(new_call.has_value());
    // The late answer goes to the arrivals made before the end, not to the new document's call
    // with the same key.
    CommandResponder(std::move(*running)).resolve("late");
    ASSERT_EQ(running_first.count(), 1U);
    ASSERT_EQ(running_again.count(), 1U) << "an arrival from before the end still gets its answer";
    EXPECT_EQ(running_again.answer().json_text, "\"late\"");
    EXPECT_EQ(new_first.count(), 0U);
    CommandResponder(std::move(*new_call)).resolve("new");
    Arrival new_again;
    EXPECT_FALSE(memory.arrive("main", key("b", 3, 4), new_again.delivery()).has_value());
    ASSERT_EQ(new_again.count(), 1U);
    EXPECT_EQ(new_again.answer().json_text, "\"new\"");

    Arrival other_again;
    EXPECT_FALSE(memory.arrive("other", key("a", 1, 2), other_again.delivery()).has_value());
    ASSERT_EQ(other_again.count(), 1U);
    EXPECT_EQ(other_again.answer().json_text, "\"other\"");
}

// A responder destroyed unanswered releases its waiting deliveries without calling them; the call
// stays known, so a later arrival neither reruns it nor gets anything.
TEST(CallMemoryTest, ACallGivenUpUnansweredLeavesItsOtherArrivalsUnansweredAndHoldsNothing) {
    CallMemory memory;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    std::optional<AnswerSink> sink = memory.arrive("main", key("dropped", 1, 2), nullptr);
    ASSERT_TRUE(sink.has_value());
    int waiting_calls = 0;
    EXPECT_FALSE(
        memory
            .arrive("main", key("dropped", 1, 2),
                    [held = std::move(held), &waiting_calls](const CommandAnswer&) { ++waiting_calls; })
            .has_value());
    EXPECT_FALSE(watch.expired());
    { const CommandResponder responder(std::move(*sink)); }
    sink.reset();
    // The waiting delivery's capture was the last owner of held, so its expiry shows the delivery
    // was released.
    EXPECT_TRUE(watch.expired()) << "the waiting arrival is released";
    EXPECT_EQ(waiting_calls, 0);

    Arrival late;
    EXPECT_FALSE(memory.arrive("main", key("dropped", 1, 2), late.delivery()).has_value())
        << "it does not run a second time";
    EXPECT_EQ(late.count(), 0U);
}

// Two hundred rounds give the race between the answering thread and the resend many chances to
// fall either way.
TEST(CallMemoryTest, AnAnswerFromAnotherThreadReachesTheArrivalsThatWaitAndThoseThatComeWhileItIsGiven) {
    // The answering thread and the resend race; whichever wins, each
    // arrival gets the one answer exactly once.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CallMemory memory;
        Arrival first;
        Arrival before;
        Arrival racing;
        std::optional<AnswerSink> sink = memory.arrive("main", key("slow", 1, 2), first.delivery());
        ASSERT_TRUE(sink.has_value());
        EXPECT_FALSE(memory.arrive("main", key("slow", 1, 2), before.delivery()).has_value());
        // The responder is moved into the thread, so the answer is given on that thread.
        std::thread answering(
            [responder = CommandResponder(std::move(*sink)), round] { responder.resolve(round); });
        EXPECT_FALSE(memory.arrive("main", key("slow", 1, 2), racing.delivery()).has_value());
        answering.join();
        for (const Arrival* arrival : {&first, &before, &racing}) {
            ASSERT_EQ(arrival->count(), 1U);
            EXPECT_EQ(arrival->answer().json_text, std::to_string(round));
            EXPECT_EQ(arrival->address(), first.address());
        }
        // The arrival made before the thread started is answered on the answering thread, not on
        // the test's own thread.
        EXPECT_NE(before.thread(), std::this_thread::get_id())
            << "a waiting arrival is answered where the answer is given";
    }
}

}  // namespace
}  // namespace brevix::shell
