// The client side of the WebSocket protocol (RFC 6455) without the socket:
// the opening handshake, framing with masking, and the reassembly of the
// server's messages with their control frames. The socket lives in
// devtools_socket_win.cpp; everything here is testable on its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevix::webview::detail {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close codes the client sends.
inline constexpr std::uint16_t k_close_normal = 1000;
inline constexpr std::uint16_t k_close_protocol_error = 1002;
inline constexpr std::uint16_t k_close_too_big = 1009;

// The key of the opening handshake: 16 random bytes in Base64.
[[nodiscard]] std::string websocket_key(const std::array<std::uint8_t, 16>& random);
// What the server must answer in Sec-WebSocket-Accept for `key`.
[[nodiscard]] std::string websocket_accept(std::string_view key);

// The GET request that opens a connection; `host` includes the port. No
// Origin header: the browser refuses debugging connections from web origins,
// and a native client is none.
[[nodiscard]] std::string handshake_request(std::string_view host, std::string_view path,
                                            std::string_view key);

// Checks the head of the server's answer, from the status line through the
// empty line. Returns the failure, or an empty text when the connection is
// open.
[[nodiscard]] std::string check_handshake_response(std::string_view head, std::string_view key);

// One frame from the client to the server; client frames are always masked.
[[nodiscard]] std::string encode_frame(Opcode opcode, std::string_view payload,
                                       const std::array<std::uint8_t, 4>& mask, bool final = true);
// The payload of a close frame.
[[nodiscard]] std::string close_payload(std::uint16_t code, std::string_view reason = {});

// What the server sent, one item per complete message or control frame.
struct TextMessage {
    std::string text;
};
struct BinaryMessage {
    std::string bytes;
};
struct Ping {
    std::string payload;
};
struct Pong {
    std::string payload;
};
struct CloseReceived {
    std::optional<std::uint16_t> code;
    std::string reason;
};
// The server broke the protocol; the client closes with `close_code`.
struct ProtocolFailure {
    std::uint16_t close_code = k_close_protocol_error;
    std::string message;
};
using Received = std::variant<TextMessage, BinaryMessage, Ping, Pong, CloseReceived, ProtocolFailure>;

// Reassembles the server's byte stream into messages. After a close frame or
// a failure it takes no more input: the connection is over.
class FrameReceiver {
public:
    explicit FrameReceiver(std::size_t max_message_size = std::size_t{256} << 20)
        : m_max_message_size(max_message_size) {}

    [[nodiscard]] std::vector<Received> feed(std::string_view bytes);
    [[nodiscard]] bool finished() const { return m_finished; }

private:
    // One complete frame at the front of the buffer, or nothing yet.
    std::optional<Received> next();
    std::optional<Received> fail(std::uint16_t code, std::string message);

    std::size_t m_max_message_size;
    std::string m_buffer;
    std::size_t m_offset = 0;
    bool m_finished = false;
    std::optional<Opcode> m_fragment_opcode;
    std::string m_fragments;
};

}  // namespace brevix::webview::detail
