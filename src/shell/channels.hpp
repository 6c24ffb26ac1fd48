// Page channels: a stream of indexed messages from one native operation to
// a page callback (download progress, large answers of the fallback path).
// Small messages are evaluated inline in the page; large ones are queued and
// the page pulls them with the channel-fetch command.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace brevix::shell {

// The argument form of a channel: "__CHANNEL__:" and the page callback id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// One queued answer body: JSON text or raw bytes.
using ChannelData = std::variant<std::string, Bytes>;

// The channel-data queues of all web views, kept in the state registry.
class ChannelQueues {
public:
    // Stores the body under the first free id counting up from the queue's
    // counter, and returns that id.
    std::uint32_t push(std::string_view webview_label, ChannelData data);
    // Removes and returns the entry; nothing when there is none.
    [[nodiscard]] std::optional<ChannelData> take(std::string_view webview_label, std::uint32_t id);

private:
    struct Queue {
        std::uint32_t counter = 0;
        std::map<std::uint32_t, ChannelData> entries;
    };
    std::mutex m_mutex;
    std::map<std::string, Queue, std::less<>> m_queues;
};

// Sends one answer to a page callback: inline when small, else queued and
// pulled by the page (JSON below 8192 bytes, raw below 1024 bytes inline).
Result<void> channel_send(const AppHandle& app, const std::string& webview_label, std::uint32_t callback_id,
                          const ChannelData& body);

// A page channel held by native code. Copies share the channel; when the last
// copy goes, the page gets the end message with the number of messages sent.
class PageChannel {
public:
    // From a command argument; "invalid channel value `<value>`, expected a
    // string in the `__CHANNEL__:ID` format" for anything else.
    [[nodiscard]] static Result<PageChannel> from_argument(const nlohmann::json& value, const AppHandle& app,
                                                           std::string webview_label);

    [[nodiscard]] std::uint32_t id() const;
    Result<void> send(const nlohmann::json& message) const;
    // A message already written as JSON text, sent as it is, so that its
    // keys keep the writer's order (the JSON value above sorts them).
    Result<void> send_json_text(std::string json_text) const;
    Result<void> send_raw(Bytes bytes) const;

private:
    struct Shared;
    explicit PageChannel(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

}  // namespace brevix::shell
