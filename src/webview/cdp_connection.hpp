// A DevTools protocol connection over any text transport: numbers the
// commands, matches the browser's replies to them and hands events on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brevix::webview::detail {

struct CdpReply {
    nlohmann::json result;
    // The browser's error message, or why no reply came; empty on success.
    std::string error;
};

struct CdpEvent {
    std::string method;
    nlohmann::json params;
    // Empty for events of the browser itself.
    std::string session_id;
};

class CdpConnection {
public:
    // Sends one text message; false when the transport is gone. Called from
    // any thread, so it must be safe to call concurrently.
    using Sender = std::function<bool(std::string text)>;
    using ReplyHandler = std::function<void(CdpReply)>;
    using EventHandler = std::function<void(const CdpEvent&)>;

    explicit CdpConnection(Sender sender) : m_sender(std::move(sender)) {}
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Set before the first message arrives.
    void set_event_handler(EventHandler handler) { m_on_event = std::move(handler); }

    // Sends a command. `on_reply` runs once: on the receiving thread with the
    // reply, or with an error when the connection is gone (possibly at once,
    // on the calling thread).
    void send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
              std::string_view session_id = {}, ReplyHandler on_reply = {});
    // Sends a command and waits for its reply. Never call it on the receiving
    // thread: the reply could not arrive.
    [[nodiscard]] CdpReply call(std::string_view method, nlohmann::json params, std::string_view session_id,
                                std::chrono::milliseconds timeout);

    // One text message from the browser. Exceptions of handlers stay here.
    void receive(std::string_view text);
    // The transport ended: every waiting command gets `reason`, later ones
    // fail at once.
    void disconnect(const std::string& reason);

private:
    Sender m_sender;
    EventHandler m_on_event;
    std::mutex m_mutex;
    std::int64_t m_next_id = 1;
    std::map<std::int64_t, ReplyHandler> m_pending;
    bool m_disconnected = false;
    std::string m_disconnect_reason;
};

}  // namespace brevix::webview::detail
