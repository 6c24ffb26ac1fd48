/*
 * Tests for how a command call reads its arguments, state and headers and how its answer is
 * delivered. The fixture builds each CommandRequest against a fresh AppCore handle, with a
 * responder that collects every answer into m_answers. argument_nesting_error is checked against a
 * table of depths built from text, because deep JSON values cannot be copied safely. The
 * StateRegistry tests show that each type is kept once and that a missing type is named through
 * its k_state_type_name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "shell/app_core.hpp"
#include "shell/command.hpp"

namespace brevix::shell {
namespace {

// A state type carrying k_state_type_name, the name the registry uses in its messages.
struct Streamish {
    static constexpr std::string_view k_state_type_name = "brevix_app_lib::stream::Streamer";
    int value = 0;
};

// A state type without that name, used only for a lookup that must miss.
struct Unnamed {};

class CommandRequestTest : public ::testing::Test {
protected:
    CommandRequest request(std::string command, InvokeBody body, HeaderList headers = {}) {
        return CommandRequest(
            std::move(command), std::move(body), std::move(headers), "main", "main", m_app,
            CommandResponder([this](CommandAnswer answer) { m_answers.push_back(std::move(answer)); }));
    }

    // Each test gets its own AppCore, so managed state never carries over between tests.
    AppHandle m_app{std::make_shared<detail::AppCore>()};
    std::vector<CommandAnswer> m_answers;
};

// The key lookup is case-sensitive and needs an object: bytes get their own message, while
// "Config", an empty object or an array all count as the key missing.
TEST_F(CommandRequestTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    struct Case {
        const char* name;
        InvokeBody body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"raw bytes", Bytes{1, 2, 3},
         "invalid args `config` for command `stream_start`: command stream_start expected a value for key "
         "config "
         "but the IPC call used a bytes payload"},
        {"empty object", nlohmann::json::object(),
         "invalid args `config` for command `stream_start`: command stream_start missing required key "
         "config"},
        {"other case", nlohmann::json{{"Config", 1}},
         "invalid args `config` for command `stream_start`: command stream_start missing required key "
         "config"},
        {"not an object", nlohmann::json::array({1}),
         "invalid args `config` for command `stream_start`: command stream_start missing required key "
         "config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRequest call = request("stream_start", c.body);
        const Result<nlohmann::json> config = call.arg("config");
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error(), c.expected);
    }
}

// JSON text of `levels` nested arrays, or of objects each holding the next
// under "k", with a number at the bottom.
std::string nested_text(std::size_t levels, bool objects = false) {
    // For example, levels 2 gives "[[0]]" for arrays and {"k":{"k":0}} for objects.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? "{\"k\":" : "[";
    text += "0";
    text += std::string(levels, objects ? '}' : ']');
    return text;
}

nlohmann::json nested(std::size_t levels, bool objects = false) {
    // The parser builds a value without recursion; a copy or a dump would
    // recurse, so deep values are made only this way.
    return nlohmann::json::parse(nested_text(levels, objects));
}

// Depth counts every array or object level inside one argument: 127 levels pass and 128 are
// refused, whichever kind nests.
TEST(ArgumentNesting, EachArgumentMayNest127LevelsAndNoMore) {
    const std::string too_deep = "the value nests arrays and objects more than 127 levels deep";
    const auto arguments = [](std::string_view members) {
        return nlohmann::json::parse("{" + std::string(members) + "}");
    };
    struct Case {
        const char* name;
        InvokeBody body;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"arrays at the limit", arguments("\"config\":" + nested_text(127)), std::nullopt},
        {"arrays past it", arguments("\"config\":" + nested_text(128)),
         "invalid args `config` for command `stream_start`: " + too_deep},
        {"objects at the limit", arguments("\"config\":" + nested_text(127, true)), std::nullopt},
        {"objects past it", arguments("\"config\":" + nested_text(128, true)),
         "invalid args `config` for command `stream_start`: " + too_deep},
        {"a deep branch beside shallow ones",
         arguments("\"config\":[1,{\"a\":[]}," + nested_text(127) + ",[[]]]"),
         "invalid args `config` for command `stream_start`: " + too_deep},
        {"the one deep argument among others is named",
         arguments("\"a\":1,\"b\":" + nested_text(200) + ",\"c\":" + nested_text(5)),
         "invalid args `b` for command `stream_start`: " + too_deep},
        {"of two deep arguments the first in key order",
         arguments("\"z\":" + nested_text(130) + ",\"y\":" + nested_text(129, true)),
         "invalid args `y` for command `stream_start`: " + too_deep},
        {"a wide shallow value",
         nlohmann::json{{"config", nlohmann::json::array({nested(126), nested(126)})}}, std::nullopt},
        {"a payload that is no object is one argument", nested(127), std::nullopt},
        {"and is named payload past the limit", nested(128),
         "invalid args `payload` for command `stream_start`: " + too_deep},
        {"a plain value", nlohmann::json("text"), std::nullopt},
        {"an empty arguments object", nlohmann::json::object(), std::nullopt},
        {"raw bytes have no nesting", Bytes(300, '['), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(argument_nesting_error("stream_start", c.body), c.refusal);
    }

    // Far past what a recursive walk survives; kept out of the table, whose
    // copies would recurse.
    const InvokeBody deepest = arguments("\"config\":" + nested_text(100000));
    // Deep text is refused without a walk that could overflow the stack.
    EXPECT_EQ(argument_nesting_error("stream_start", deepest),
              "invalid args `config` for command `stream_start`: " + too_deep);
}

TEST_F(CommandRequestTest, ArgumentValuesComeOutUnchangedNullIncluded) {
    // A key that is present with a null value is returned as null, not treated as missing.
    const CommandRequest call = request("stream_start", nlohmann::json{{"config", nullptr}, {"other", 1}});
    const Result<nlohmann::json> config = call.arg("config");
    ASSERT_TRUE(config.ok());
    EXPECT_TRUE(config.value().is_null());

    const CommandRequest typed =
        request("open_url", nlohmann::json{{"url", "https://x/"}, {"with", nullptr}});
    EXPECT_EQ(typed.arg_as<std::string>("url").value(), "https://x/");
    // optional_arg gives an empty optional both for null and for an absent key.
    const Result<std::optional<std::string>> with = typed.optional_arg<std::string>("with");
    ASSERT_TRUE(with.ok());
    EXPECT_FALSE(with.value().has_value());
    EXPECT_FALSE(typed.optional_arg<std::string>("absent").value().has_value());
}

TEST_F(CommandRequestTest, ConversionFailureIsAnArgumentError) {
    const CommandRequest call = request("open_url", nlohmann::json{{"url", 5}});
    // A number where a string is expected fails with the argument prefix followed by the
    // conversion's own detail.
    const Result<std::string> url = call.arg_as<std::string>("url");
    ASSERT_FALSE(url.ok());
    EXPECT_TRUE(url.error().starts_with("invalid args `url` for command `open_url`: ")) << url.error();
    EXPECT_GT(url.error().size(), std::string("invalid args `url` for command `open_url`: ").size());
}

TEST_F(CommandRequestTest, MissingStateNamesTheParameterAndTheCommand) {
    const CommandRequest call = request("stream_stop", nlohmann::json::object());
    // Before manage, state returns an error naming the command.
    const Result<Streamish*> missing = call.state<Streamish>();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "state not managed for field `state` on command `stream_stop`. You must call `.manage()` "
              "before using "
              "this command");

    // After manage, the same call finds the stored object.
    ASSERT_TRUE(m_app.state_registry().manage(std::make_shared<Streamish>(Streamish{.value = 7})));
    const Result<Streamish*> found = call.state<Streamish>();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value()->value, 7);
}

TEST_F(CommandRequestTest, HeadersAreFoundWithoutRegardToCase) {
    const CommandRequest call =
        request("x", nlohmann::json::object(), {{"Brevix-Channel-Id", "4"}, {"brevix-channel-id", "5"}});
    // Header names match regardless of case and the first match wins, so "4" comes back, while a
    // name that is only a prefix matches nothing.
    EXPECT_EQ(call.header("BREVIX-CHANNEL-ID"), "4");
    EXPECT_FALSE(call.header("Brevix-Channel").has_value());
}

TEST_F(CommandRequestTest, TheFirstAnswerWinsWhicheverCopyGivesIt) {
    const CommandRequest call = request("x", nlohmann::json::object());
    const CommandResponder copy = call.responder();
    // The copy answers first from another thread; every later answer through either copy returns
    // false and is dropped.
    std::thread other([copy] { EXPECT_TRUE(copy.reject("late? no, first")); });
    other.join();
    EXPECT_FALSE(call.resolve(nullptr));
    EXPECT_FALSE(call.resolve_raw(Bytes{1}));
    EXPECT_TRUE(call.responder().answered());
    // Only one answer reaches the responder.
    ASSERT_EQ(m_answers.size(), 1u);
    EXPECT_EQ(m_answers[0].kind, CommandAnswer::Kind::Error);
    EXPECT_EQ(m_answers[0].error, nlohmann::json("late? no, first"));
}

TEST(CommandAnswer, KindsCarryTheirValues) {
    const CommandAnswer json = CommandAnswer::success(nlohmann::json{{"b", 1}, {"a", nullptr}});
    EXPECT_EQ(json.kind, CommandAnswer::Kind::Json);
    // success stores compact JSON text with sorted keys; null becomes "null".
    EXPECT_EQ(json.json_text, R"({"a":null,"b":1})");
    EXPECT_EQ(CommandAnswer::success(nullptr).json_text, "null");
    const CommandAnswer raw = CommandAnswer::success_raw(Bytes{0, 255});
    EXPECT_EQ(raw.kind, CommandAnswer::Kind::Raw);
    EXPECT_EQ(raw.bytes, (Bytes{0, 255}));
}

TEST(StateRegistry, KeepsTheFirstValueOfEachType) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_get<Streamish>(), nullptr);
    // manage refuses a second value of the same type and keeps the first.
    EXPECT_TRUE(registry.manage(std::make_shared<Streamish>(Streamish{.value = 1})));
    EXPECT_FALSE(registry.manage(std::make_shared<Streamish>(Streamish{.value = 2})));
    EXPECT_EQ(registry.get<Streamish>().value, 1);
    EXPECT_EQ(registry.try_get<Unnamed>(), nullptr);
}

TEST(StateRegistry, AMissingValueIsAFatalStopNamingTheType) {
    StateRegistry registry;
    try {
        (void)registry.get<Streamish>();
        FAIL() << "no stop";
    } catch (const base::FatalStop& stop) {
        // get, unlike try_get, stops fatally and names the type through k_state_type_name.
        EXPECT_EQ(stop.message(), "state() called before manage() for brevix_app_lib::stream::Streamer");
    }
}

}  // namespace
}  // namespace brevix::shell
