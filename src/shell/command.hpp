// One page call as a command handler receives it, the object through which it
// is answered, and the handler's signature.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_string.hpp"
#include "context/access_control.hpp"
#include "shell/app_handle.hpp"
#include "shell/result.hpp"

namespace brevix::shell {

using Bytes = std::vector<std::uint8_t>;

// The arguments of a call: the JSON value the page sent (normally an object
// of named arguments), or raw bytes.
using InvokeBody = std::variant<nlohmann::json, Bytes>;

// Request headers in the order they came; names keep their spelling.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The one answer of a call.
struct CommandAnswer {
    enum class Kind { Json, Raw, Error };
    Kind kind = Kind::Json;
    std::string json_text;  // Kind::Json: the success value as JSON text
    Bytes bytes;            // Kind::Raw
    nlohmann::json error;   // Kind::Error: a message is a JSON string

    [[nodiscard]] static CommandAnswer success(const nlohmann::json& value);
    [[nodiscard]] static CommandAnswer success_json_text(std::string json_text);
    [[nodiscard]] static CommandAnswer success_raw(Bytes bytes);
    [[nodiscard]] static CommandAnswer failure(nlohmann::json value);
};

// Where an answer goes: the responder of the path the call came by.
using AnswerSink = std::function<void(CommandAnswer)>;

// Answers one call exactly once: the first answer wins and later ones are
// dropped. Copies share the call, so a handler may hand a copy to another
// thread and answer from there. A call whose every copy is released
// unanswered gets no answer at all.
class CommandResponder {
public:
    CommandResponder() = default;  // answers go nowhere
    explicit CommandResponder(AnswerSink sink);

    // Each returns whether this answer was the one taken.
    bool answer(CommandAnswer answer) const;
    bool resolve(const nlohmann::json& value) const { return answer(CommandAnswer::success(value)); }
    bool resolve_json_text(std::string json_text) const {
        return answer(CommandAnswer::success_json_text(std::move(json_text)));
    }
    bool resolve_raw(Bytes bytes) const { return answer(CommandAnswer::success_raw(std::move(bytes))); }
    // A message given as text arrives as a JSON string.
    bool reject(nlohmann::json value) const { return answer(CommandAnswer::failure(std::move(value))); }

    [[nodiscard]] bool answered() const;

private:
    struct Shared {
        std::atomic<bool> answered{false};
        AnswerSink sink;
    };
    std::shared_ptr<Shared> m_shared;
};

// "invalid args `<key>` for command `<command>`: <reason>"
[[nodiscard]] std::string invalid_args_message(std::string_view key, std::string_view command,
                                               std::string_view reason);
// "command <command> missing required key <key>"
[[nodiscard]] std::string missing_key_reason(std::string_view command, std::string_view key);
// "command <command> expected a value for key <key> but the IPC call used a bytes payload"
[[nodiscard]] std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "state not managed for field `<parameter>` on command `<command>`. You must
// call `.manage()` before using this command"
[[nodiscard]] std::string state_not_managed_message(std::string_view parameter, std::string_view command);

// The deepest nesting of arrays and objects that one page argument may hold.
inline constexpr std::size_t kMaxArgumentNesting = base::kMaxJsonNesting;

// The argument error for a payload that holds an argument nested deeper than
// kMaxArgumentNesting, or nothing. The arguments object itself is no
// argument: each of its values is measured; any other JSON payload is one
// argument as a whole and is named `payload`. The walk is iterative, so it is
// safe on a value of any depth; everything that copies or writes a payload
// recurses and must come after it.
[[nodiscard]] std::optional<std::string> argument_nesting_error(std::string_view command,
                                                                const InvokeBody& body);

// The command call handed to a handler: the command name (a facility sees only
// its command part), the arguments, the headers, the calling window and web
// view, the application, and the answering object.
class CommandRequest {
public:
    CommandRequest(std::string command, InvokeBody body, HeaderList headers, std::string window_label,
                   std::string webview_label, AppHandle app, CommandResponder responder);

    [[nodiscard]] const std::string& command() const noexcept { return m_command; }
    [[nodiscard]] const InvokeBody& body() const noexcept { return m_body; }
    [[nodiscard]] bool has_raw_body() const noexcept { return std::holds_alternative<Bytes>(m_body); }
    [[nodiscard]] const HeaderList& headers() const noexcept { return m_headers; }
    // The first header of the name, compared without regard to ASCII case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    [[nodiscard]] const std::string& window_label() const noexcept { return m_window_label; }
    [[nodiscard]] const std::string& webview_label() const noexcept { return m_webview_label; }
    [[nodiscard]] const AppHandle& app() const noexcept { return m_app; }
    [[nodiscard]] StateRegistry& state_registry() const { return m_app.state_registry(); }
    [[nodiscard]] const CommandResponder& responder() const noexcept { return m_responder; }

    // The access-table entries that let the call through; a command with a
    // scope resolves it from them. Empty when no table was consulted.
    [[nodiscard]] const std::vector<context::AllowedCommand>& access_entries() const noexcept {
        return m_access_entries;
    }
    void set_access_entries(std::vector<context::AllowedCommand> entries) {
        m_access_entries = std::move(entries);
    }

    bool resolve(const nlohmann::json& value) const { return m_responder.resolve(value); }
    bool resolve_json_text(std::string json_text) const {
        return m_responder.resolve_json_text(std::move(json_text));
    }
    bool resolve_raw(Bytes bytes) const { return m_responder.resolve_raw(std::move(bytes)); }
    bool reject(nlohmann::json value) const { return m_responder.reject(std::move(value)); }

    // The value under `key` in the JSON arguments, by exact key. Fails with
    // the argument error when the arguments are bytes, not an object, or lack
    // the key.
    [[nodiscard]] Result<nlohmann::json> arg(std::string_view key) const;

    // The value under `key` converted to T; a conversion failure is the
    // argument error with the JSON reader's text as its reason.
    template <typename T>
    [[nodiscard]] Result<T> arg_as(std::string_view key) const {
        Result<nlohmann::json> value = arg(key);
        if (!value) return Error{value.error()};
        return convert<T>(key, value.value());
    }

    // Like arg_as, but an absent key or a null value is std::nullopt; raw
    // bytes are still the argument error.
    template <typename T>
    [[nodiscard]] Result<std::optional<T>> optional_arg(std::string_view key) const {
        const nlohmann::json* object = std::get_if<nlohmann::json>(&m_body);
        if (object == nullptr) return Error{arg(key).error()};
        if (!object->is_object()) return std::optional<T>{};
        const auto found = object->find(key);
        if (found == object->end() || found->is_null()) return std::optional<T>{};
        Result<T> value = convert<T>(key, *found);
        if (!value) return Error{value.error()};
        return std::optional<T>(std::move(value).value());
    }

    // The registered state of type T, for the command parameter of the given
    // name; fails with state_not_managed_message when none is registered.
    template <typename T>
    [[nodiscard]] Result<T*> state(std::string_view parameter = "state") const {
        if (T* value = m_app.try_state<T>()) return value;
        return Error{state_not_managed_message(parameter, m_command)};
    }

private:
    template <typename T>
    [[nodiscard]] Result<T> convert(std::string_view key, const nlohmann::json& value) const {
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception& error) {
            return Error{invalid_args_message(key, m_command, error.what())};
        }
    }

    std::string m_command;
    InvokeBody m_body;
    HeaderList m_headers;
    std::string m_window_label;
    std::string m_webview_label;
    AppHandle m_app;
    CommandResponder m_responder;
    std::vector<context::AllowedCommand> m_access_entries;
};

// A command handler returns true when it knows the command name; it has then
// answered (or handed the answering object on). It returns false, without
// answering, for a name it does not know; the bridge answers that call.
using CommandHandler = std::function<bool(CommandRequest&)>;

}  // namespace brevix::shell
