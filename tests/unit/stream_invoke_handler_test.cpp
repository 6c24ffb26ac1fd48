/*
 * Drives the stream command handler through real shell command requests, whose answers a responder
 * collects. Each test owns a fresh app core and streamer: register_streamer hands the streamer to
 * the app's state registry, and leaving it out shows what the handler does without managed state.
 * The tests fix the exact command names the handler takes and its error texts. They also fix that
 * state is checked before arguments, and arguments before the lock, and that a poisoned lock ends
 * in a fatal stop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "shell/app_core.hpp"
#include "shell/command.hpp"
#include "stream/invoke_handler.hpp"
#include "stream/messages.hpp"
#include "stream/streamer.hpp"

namespace brevix::stream {
namespace {

// Calls through the shell's own request and answering object. Nothing here
// can start a streamer: beside the test program lies none.
class StreamInvokeHandler : public ::testing::Test {
protected:
    // manage has to accept the streamer, or the test fails.
    void register_streamer() { ASSERT_TRUE(m_app.state_registry().manage(m_streamer)); }

    // Whether the handler took the call; its answers land in m_answers.
    bool call(std::string name, shell::InvokeBody body) {
        // Each call gets its own request, whose responder appends every answer to m_answers.
        shell::CommandRequest request(std::move(name), std::move(body), {}, "main", "main", m_app,
                                      shell::CommandResponder([this](shell::CommandAnswer answer) {
                                          m_answers.push_back(std::move(answer));
                                      }));
        // False means the handler did not take the name and left it to the shell.
        return invoke_handler(request);
    }

    // The one error message the call was answered with.
    std::string error_of(std::string name, shell::InvokeBody body) {
        // Clearing first makes the count below about this call only.
        m_answers.clear();
        EXPECT_TRUE(call(std::move(name), std::move(body)));
        if (m_answers.size() != 1 || m_answers[0].kind != shell::CommandAnswer::Kind::Error) {
            ADD_FAILURE() << "not one error answer";
            return {};
        }
        // The error is held as JSON and has to be a string.
        return m_answers[0].error.get<std::string>();
    }

    // The one success value the call was answered with, as JSON text.
    std::string success_of(std::string name, shell::InvokeBody body) {
        m_answers.clear();
        EXPECT_TRUE(call(std::move(name), std::move(body)));
        if (m_answers.size() != 1 || m_answers[0].kind != shell::CommandAnswer::Kind::Json) {
            ADD_FAILURE() << "not one success answer";
            return {};
        }
        return m_answers[0].json_text;
    }

    // Poisons the lock the way a fatal stop under it does.
    void poison() {
        // FatalStop is thrown while the guard is held, and releasing the guard during unwinding
        // leaves the lock poisoned, as poisoned() then reports.
        try {
            auto guard = m_streamer->lock();
            base::fatal_stop("test stop under the lock", {});
        } catch (const base::FatalStop&) {
        }
    }

    shell::AppHandle m_app{std::make_shared<shell::detail::AppCore>()};
    std::shared_ptr<Streamer> m_streamer = std::make_shared<Streamer>();
    std::vector<shell::CommandAnswer> m_answers;
};

TEST_F(StreamInvokeHandler, OtherNamesAreLeftToTheShellUnanswered) {
    register_streamer();
    // Matching is exact: a different case, a trailing space or newline, a bare prefix, the empty
    // name and a prefixed plugin form are all refused.
    for (const char* name : {"stream_Stop", "Stream_start", "stream_stop ", "stream_sources\n", "", "stream",
                             "stream_sourcez", "plugin:stream|stream_stop"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name, nlohmann::json{{"config", nullptr}}));
    }
    EXPECT_TRUE(m_answers.empty());
}

TEST_F(StreamInvokeHandler, StartArgumentErrorsNameKeyAndCommand) {
    register_streamer();
    const std::string missing =
        "invalid args `config` for command `stream_start`: command stream_start missing required key config";
    EXPECT_EQ(error_of("stream_start", nlohmann::json::object()), missing);
    // A key that differs only in case, or an array in place of an object, counts as a missing key;
    // a bytes body gets its own message.
    EXPECT_EQ(error_of("stream_start", nlohmann::json{{"Config", 1}}), missing);
    EXPECT_EQ(error_of("stream_start", nlohmann::json::array({1})), missing);
    EXPECT_EQ(
        error_of("stream_start", shell::Bytes{1, 2}),
        "invalid args `config` for command `stream_start`: command stream_start expected a value for key "
        "config but the IPC call used a bytes payload");
}

TEST_F(StreamInvokeHandler, MissingStateComesBeforeArgumentsAndSourcesNeedNone) {
    // Without register_streamer, even bad arguments report the missing state first, while
    // stream_sources still answers and ignores its bytes body.
    EXPECT_EQ(
        error_of("stream_start", nlohmann::json::object()),
        "state not managed for field `state` on command `stream_start`. You must call `.manage()` before "
        "using this command");
    EXPECT_EQ(
        error_of("stream_stop", shell::Bytes{}),
        "state not managed for field `state` on command `stream_stop`. You must call `.manage()` before "
        "using this command");
    EXPECT_TRUE(success_of("stream_sources", shell::Bytes{9}).starts_with(R"({"gstreamer":)"));
}

TEST_F(StreamInvokeHandler, AnyConfigValueReachesTheBodyAndTheLockIsFreeAfterwards) {
    register_streamer();
    for (const auto& config : {nlohmann::json(nullptr), nlohmann::json("text"), nlohmann::json({{"a", 1}})}) {
        SCOPED_TRACE(config.dump());
        // The body ran: with no streamer beside the test program it refuses,
        // and says why.
        const std::string error = error_of("stream_start", nlohmann::json{{"config", config}, {"other", 1}});
        EXPECT_TRUE(error == kGStreamerNotInstalled || error == kStreamerMissing) << error;
        { auto guard = m_streamer->lock(); }
        EXPECT_FALSE(m_streamer->poisoned());
    }
}

TEST_F(StreamInvokeHandler, StopWithoutStreamerAnswersNullWhateverTheArguments) {
    register_streamer();
    // With no streamer running, stop answers null for any body, JSON or bytes.
    EXPECT_EQ(success_of("stream_stop", nlohmann::json{{"anything", 1}}), "null");
    EXPECT_EQ(success_of("stream_stop", shell::Bytes{1}), "null");
}

TEST_F(StreamInvokeHandler, PoisonedLockIsAFatalStopAndTheCallStaysUnanswered) {
    register_streamer();
    poison();
    ASSERT_TRUE(m_streamer->poisoned());
    for (const char* name : {"stream_start", "stream_stop"}) {
        SCOPED_TRACE(name);
        try {
            (void)call(name, nlohmann::json{{"config", nullptr}});
            ADD_FAILURE() << "the call returned";
        } catch (const base::FatalStop& stop) {
            // The stop carries this text, and no answer is sent.
            EXPECT_EQ(stop.message(), "called `Result::unwrap()` on an `Err` value");
        }
    }
    EXPECT_TRUE(m_answers.empty());
    // Argument errors are found before the lock is taken.
    EXPECT_FALSE(error_of("stream_start", nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace brevix::stream
