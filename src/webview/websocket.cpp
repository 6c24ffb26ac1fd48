/*
 * Implements the client side of a WebSocket connection. It builds the opening request and checks
 * the server's answer against the accept value computed from the same key. It writes masked client
 * frames and parses the server's frames. FrameReceiver::feed appends incoming bytes to m_buffer
 * and calls next until no complete frame remains, then drops the consumed prefix counted in
 * m_offset. next validates each frame, gathers fragments in m_fragments under m_fragment_opcode,
 * and ends the connection through fail or a close frame. Once m_finished is set, feed returns
 * nothing.
 */
#include "webview/websocket.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "webview/base64.hpp"
#include "webview/sha1.hpp"

namespace brevix::webview::detail {
namespace {

// RFC 6455 fixes this constant, which is appended to the key before hashing.
constexpr std::string_view k_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The cast to unsigned char keeps std::tolower in its defined range for bytes above 0x7F.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only spaces and tabs are stripped, because callers have already split lines on CRLF.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value lists `token`, ignoring case.
bool has_token(std::string_view value, std::string_view token) {
    // The segment is lowered but `token` is not, so callers pass it in lower case. For
    // "keep-alive, Upgrade" the second segment trims and lowers to "upgrade" and matches. An empty
    // value gives false.
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (lower(trim(value.substr(0, comma))) == token) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Control opcodes have bit 3 set: close 0x8, ping 0x9 and pong 0xA do, while text 0x1 does not.
bool is_control(Opcode opcode) {
    return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

}  // namespace

std::string websocket_key(const std::array<std::uint8_t, 16>& random) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

// The key text is joined with k_guid, hashed to 20 SHA-1 bytes, and those bytes are
// Base64-encoded.
std::string websocket_accept(std::string_view key) {
    std::string joined(key);
    joined += k_guid;
    const auto digest = sha1(joined);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// An empty path becomes "/". Each header ends in CRLF, and a final extra CRLF closes the head.
std::string handshake_request(std::string_view host, std::string_view path, std::string_view key) {
    std::string request = "GET ";
    request += path.empty() ? std::string_view("/") : path;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

// The status is the three characters after the first space. "HTTP/1.1 101 Switching Protocols"
// gives "101". "HTTP/1.1 404 Not Found" is refused with "404 Not Found" in the message.
std::string check_handshake_response(std::string_view head, std::string_view key) {
    const auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 101 Switching Protocols"
    const auto first_space = status_line.find(' ');
    if (!status_line.starts_with("HTTP/1.1 ") || first_space == std::string_view::npos) {
        return "the debugging endpoint did not answer in HTTP/1.1";
    }
    const std::string_view status = status_line.substr(first_space + 1, 3);
    if (status != "101") {
        return "the debugging endpoint refused the connection: " +
               std::string(status_line.substr(first_space + 1));
    }

    bool upgrade = false;
    bool connection = false;
    std::optional<std::string> accept;
    // The loop stops at the blank line or at the end of the text. If a header repeats, the last
    // occurrence decides.
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        if (line.empty()) break;
        const auto colon = line.find(':');
        // One line without a colon fails the whole handshake.
        if (colon == std::string_view::npos) return "the debugging endpoint sent a malformed header";
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "upgrade") upgrade = lower(value) == "websocket";
        if (name == "connection") connection = has_token(value, "upgrade");
        if (name == "sec-websocket-accept") accept = std::string(value);
        // No extension or subprotocol was asked for, so none may be chosen.
        if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            return "the debugging endpoint chose an extension that was not offered";
        }
    }
    if (!upgrade || !connection) return "the debugging endpoint did not upgrade to WebSocket";
    // A missing accept header leaves the optional empty, which never equals the expected string.
    if (accept != websocket_accept(key)) return "the debugging endpoint answered with a wrong accept key";
    return {};
}

// The first byte carries the FIN bit 0x80 and the opcode. The mask bit 0x80 is always set in the
// second byte. A 200-byte payload gives 0xFE followed by 0x00 0xC8. 70000 bytes gives 0xFF
// followed by eight big-endian length bytes. The 14 reserved bytes cover the largest header: 2 + 8
// + 4.
std::string encode_frame(Opcode opcode, std::string_view payload, const std::array<std::uint8_t, 4>& mask,
                         bool final) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>((final ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
    const std::uint64_t size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((size >> 8) & 0xFF);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    }
    for (const auto byte : mask)
        frame += static_cast<char>(byte);
    // The payload is copied first and then masked in place, with byte i XORed with mask[i % 4].
    const std::size_t start = frame.size();
    frame += payload;
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
    return frame;
}

// The code goes in big-endian. The reason is cut to 123 bytes so the payload stays within the
// 125-byte control-frame limit.
std::string close_payload(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += reason.substr(0, 123);
    return payload;
}

// Consumed bytes are erased once per call, not once per frame. A trailing partial frame stays in
// the buffer for the next call.
std::vector<Received> FrameReceiver::feed(std::string_view bytes) {
    std::vector<Received> out;
    if (m_finished) return out;
    m_buffer.append(bytes);
    while (!m_finished) {
        auto item = next();
        if (!item) break;
        out.push_back(std::move(*item));
    }
    m_buffer.erase(0, m_offset);
    m_offset = 0;
    return out;
}

// Setting m_finished makes feed stop right after it pushes the failure.
std::optional<Received> FrameReceiver::fail(std::uint16_t code, std::string message) {
    m_finished = true;
    return ProtocolFailure{code, std::move(message)};
}

// While a frame is incomplete, m_offset does not move, so the same frame is parsed again from its
// start when more bytes arrive.
std::optional<Received> FrameReceiver::next() {
    // Loops over continuation frames that complete no message yet.
    for (;;) {
        const std::string_view data = std::string_view(m_buffer).substr(m_offset);
        if (data.size() < 2) return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(data[0]);
        const auto b1 = static_cast<std::uint8_t>(data[1]);
        const bool final = (b0 & 0x80) != 0;
        const auto opcode = static_cast<Opcode>(b0 & 0x0F);
        // The three reserved bits (0x70) must be zero because no extension was negotiated.
        if ((b0 & 0x70) != 0) return fail(k_close_protocol_error, "reserved bits set without an extension");
        switch (opcode) {
            case Opcode::continuation:
            case Opcode::text:
            case Opcode::binary:
            case Opcode::close:
            case Opcode::ping:
            case Opcode::pong:
                break;
            default:
                return fail(k_close_protocol_error, "unknown opcode");
        }
        // Frames from the server must not be masked.
        if ((b1 & 0x80) != 0) return fail(k_close_protocol_error, "masked frame from the server");

        std::size_t header = 2;
        std::uint64_t size = b1 & 0x7F;
        // Length 126 means a 16-bit length follows, and 127 means a 64-bit length whose top bit
        // must be clear.
        if (size == 126) {
            if (data.size() < 4) return std::nullopt;
            size =
                (std::uint64_t{static_cast<std::uint8_t>(data[2])} << 8) | static_cast<std::uint8_t>(data[3]);
            header = 4;
        } else if (size == 127) {
            if (data.size() < 10) return std::nullopt;
            size = 0;
            for (int i = 2; i < 10; ++i)
                size = (size << 8) | static_cast<std::uint8_t>(data[i]);
            if ((size >> 63) != 0) return fail(k_close_protocol_error, "frame length out of range");
            header = 10;
        }
        if (is_control(opcode)) {
            if (!final) return fail(k_close_protocol_error, "fragmented control frame");
            if (size > 125) return fail(k_close_protocol_error, "control frame too long");
        }
        // The size is checked before waiting for the payload, so an oversized frame is refused as
        // soon as its header arrives. The sum also counts the partial message gathered so far.
        if (size > m_max_message_size || m_fragments.size() + size > m_max_message_size) {
            return fail(k_close_too_big, "message too big");
        }
        // The length checks above guarantee that data holds at least `header` bytes, so this
        // subtraction cannot wrap.
        if (data.size() - header < size) return std::nullopt;

        std::string payload(data.substr(header, static_cast<std::size_t>(size)));
        m_offset += header + static_cast<std::size_t>(size);

        switch (opcode) {
            case Opcode::ping:
                return Ping{std::move(payload)};
            case Opcode::pong:
                return Pong{std::move(payload)};
            // Any close frame ends the receiver, even a valid one. A one-byte payload cannot hold
            // a code. Otherwise the first two bytes form the code and the rest is the reason.
            case Opcode::close: {
                m_finished = true;
                if (payload.empty()) return CloseReceived{};
                if (payload.size() == 1) return fail(k_close_protocol_error, "malformed close frame");
                const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                             static_cast<std::uint8_t>(payload[1]));
                return CloseReceived{code, payload.substr(2)};
            }
            // Control frames return early above, so a ping between fragments leaves m_fragments
            // untouched.
            case Opcode::continuation:
                if (!m_fragment_opcode) return fail(k_close_protocol_error, "continuation without a message");
                m_fragments += payload;
                break;
            default:
                if (m_fragment_opcode)
                    return fail(k_close_protocol_error, "new message inside a fragmented one");
                m_fragment_opcode = opcode;
                m_fragments = std::move(payload);
                break;
        }
        // A frame that is not final yields nothing, and the loop parses the next frame. For
        // example, non-final text "He" followed by a final continuation "llo" gives TextMessage
        // "Hello". The exchanges reset the fragment state for the next message.
        if (final) {
            const Opcode kind = *std::exchange(m_fragment_opcode, std::nullopt);
            std::string message = std::exchange(m_fragments, {});
            if (kind == Opcode::text) return TextMessage{std::move(message)};
            return BinaryMessage{std::move(message)};
        }
    }
}

}  // namespace brevix::webview::detail
