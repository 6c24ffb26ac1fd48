/*
 * Drives invoke_handler directly with shell CommandRequests for stream_start, stream_stop and
 * stream_sources. It checks the single answer of each call and the "stream-status" events the
 * handler emits. The fixture routes the AppCore's emit_to_pages hook into an EventQueue, copies
 * test_streamer.exe beside the test program as brevix-streamer.exe and points the root variable at
 * a folder holding the GStreamer DLL. Each test's config gives the test streamer its steps and
 * exit code.
 */
#include <gtest/gtest.h>

#include "shell/app_core.hpp"
#include "shell/command.hpp"
#include "stream/invoke_handler.hpp"
#include "stream/messages.hpp"
#include "stream_support.hpp"

namespace brevix::stream {
namespace {

using namespace testing;

// The command handler as the shell calls it: a real application handle whose
// events go to the test, the streamer copied beside the test program (the
// handler looks for it in the running program's folder) and a GStreamer
// installation named by the root variable.
class StreamInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test_programs_dir() / L"test_streamer.exe", m_streamer_path,
                      fs::copy_options::overwrite_existing);
        touch(m_gstreamer / L"bin" / L"gstreamer-1.0-0.dll");
        // The process id makes the identifier differ between test processes.
        m_core->identifier = "com.brevix.streamtest." + std::to_string(::GetCurrentProcessId());
        // The hook holds its own reference to the queue and parses each payload, so tests compare
        // JSON values and not text.
        m_core->emit_to_pages = [events = m_events](std::string_view event,
                                                    const std::string& payload) -> shell::Result<void> {
            events->push({{"event", event}, {"payload", nlohmann::json::parse(payload)}});
            return {};
        };
        ASSERT_TRUE(m_app.state_registry().manage(std::make_shared<Streamer>()));
    }

    // Also removes the private GStreamer folder and the local data folder that a private-copy
    // start creates.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(m_streamer_path, ignored);
        fs::remove_all(test_programs_dir() / L"gstreamer", ignored);
        if (auto local = m_app.local_data_dir()) fs::remove_all(local.value(), ignored);
    }

    // The one answer of a call: its kind and its text (JSON text or message).
    std::pair<shell::CommandAnswer::Kind, std::string> call(std::string name, shell::InvokeBody body) {
        std::vector<shell::CommandAnswer> answers;
        shell::CommandRequest request(std::move(name), std::move(body), {}, "main", "main", m_app,
                                      shell::CommandResponder([&](shell::CommandAnswer answer) {
                                          answers.push_back(std::move(answer));
                                      }));
        // The responder runs synchronously, so by the time the handler returns, `answers` already
        // holds what the call produced.
        EXPECT_TRUE(invoke_handler(request));
        // Anything but exactly one answer is a failure; an empty pair is returned so the
        // comparison fails too.
        if (answers.size() != 1) {
            ADD_FAILURE() << answers.size() << " answers";
            return {};
        }
        const auto& answer = answers[0];
        // An error answer carries its message as a JSON string, while other kinds carry JSON text.
        return {answer.kind, answer.kind == shell::CommandAnswer::Kind::Error
                                 ? answer.error.get<std::string>()
                                 : answer.json_text};
    }

    // The events up to the end, each checked to be "stream-status".
    std::vector<nlohmann::json> statuses() {
        std::vector<nlohmann::json> payloads;
        // Reads up to the first "ended" payload, leaving later events for the next read.
        while (auto event = m_events->next()) {
            EXPECT_EQ((*event)["event"], "stream-status");
            payloads.push_back((*event)["payload"]);
            if (EventQueue::is_ended(payloads.back())) return payloads;
        }
        ADD_FAILURE() << "no end";
        return payloads;
    }

    const fs::path m_streamer_path = test_programs_dir() / L"brevix-streamer.exe";
    // Declared before m_root because members are built in declaration order: the ScopedEnv needs
    // the folder's path, and m_app needs m_core.
    TempDir m_gstreamer;
    ScopedEnv m_root{L"GSTREAMER_1_0_ROOT_MSVC_X86_64", m_gstreamer.path().wstring()};
    std::shared_ptr<shell::detail::AppCore> m_core = std::make_shared<shell::detail::AppCore>();
    shell::AppHandle m_app{m_core};
    std::shared_ptr<EventQueue> m_events = std::make_shared<EventQueue>();
};

using Kind = shell::CommandAnswer::Kind;

TEST_F(StreamInvoke, StartRelaysStatusEventsAndTheEnd) {
    // The written line comes back as a parsed object with its keys sorted, followed by ended(4).
    const nlohmann::json config = {{"steps", {{{"write", "{\"state\":\"live\",\"fps\":30}\n"}}}},
                                   {"exit", 4}};
    EXPECT_EQ(call("stream_start", nlohmann::json{{"config", config}}),
              std::make_pair(Kind::Json, std::string("null")));
    EXPECT_EQ(statuses(), (std::vector<nlohmann::json>{{{"fps", 30}, {"state", "live"}}, ended(4)}));
}

TEST_F(StreamInvoke, SecondStartIsRefusedUntilTheStopHasTakenEffect) {
    // read_stop keeps the streamer alive until it reads the stop line, so the second start finds
    // it still running and is refused.
    const nlohmann::json config = {{"steps", {{{"read_stop", 1}}}}, {"exit", 0}};
    EXPECT_EQ(call("stream_start", nlohmann::json{{"config", config}}).first, Kind::Json);
    EXPECT_EQ(call("stream_start", nlohmann::json{{"config", config}}),
              std::make_pair(Kind::Error, std::string(kAlreadyStreaming)));
    EXPECT_EQ(call("stream_stop", shell::Bytes{}), std::make_pair(Kind::Json, std::string("null")));
    EXPECT_EQ(statuses(), (std::vector<nlohmann::json>{{{"stdin", "73746f700a"}}, ended(0)}));
    // Only after "ended" has been seen is a new start accepted, even with a null config.
    EXPECT_EQ(call("stream_start", nlohmann::json{{"config", nullptr}}).first, Kind::Json);
    EXPECT_EQ(statuses().back(), ended(0));
}

TEST_F(StreamInvoke, PrivateCopyNamesTheRegistryInTheApplicationsDataFolder) {
    touch(test_programs_dir() / L"gstreamer" / L"bin" / L"gstreamer-1.0-0.dll");
    const fs::path local = m_app.local_data_dir().value();
    // Must not exist yet: the start itself creates the folder that the registry is placed in.
    ASSERT_FALSE(fs::exists(local));
    EXPECT_EQ(call("stream_start", nlohmann::json{{"config", nullptr}}).first, Kind::Json);
    const auto events = statuses();
    ASSERT_EQ(events.size(), 2u);
    std::optional<std::string> registry;
    for (const auto& entry : events[0]["echo"]["env"]) {
        const std::string text = entry;
        // 17 is the length of "GST_REGISTRY_1_0=".
        if (text.starts_with("GST_REGISTRY_1_0=")) registry = text.substr(17);
    }
    EXPECT_EQ(registry, (local / L"gstreamer-registry.bin").string());
    EXPECT_TRUE(fs::is_directory(local));
}

TEST_F(StreamInvoke, SourcesAnswerWithTheDocumentAsItIsWritten) {
    // The extra "ignored" argument does not make the call fail.
    const auto [kind, text] = call("stream_sources", nlohmann::json{{"ignored", true}});
    EXPECT_EQ(kind, Kind::Json);
    // The answer is compared as text, so key order counts: "gstreamer" first and "selfPid" last.
    EXPECT_TRUE(text.starts_with(R"({"gstreamer":true,"windows":[)")) << text;
    EXPECT_TRUE(text.ends_with(R"(,"selfPid":)" + std::to_string(::GetCurrentProcessId()) + "}")) << text;
}

}  // namespace
}  // namespace brevix::stream
