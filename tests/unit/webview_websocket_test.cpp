/*
 * Unit tests for a small client-side WebSocket used to talk to the browser's debugging endpoint.
 * They cover SHA-1 and Base64 for the handshake keys, the upgrade request and the check of the
 * server's reply, frame encoding with masking, and FrameReceiver. FrameReceiver turns a byte
 * stream into pings, pongs, messages, a close or a protocol failure. server_frame builds unmasked
 * frames as a server would, so the receiver tests can feed exact bytes, even one at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/base64.hpp"
#include "webview/sha1.hpp"
#include "webview/websocket.hpp"

namespace brevix::webview::detail {
namespace {

// Prints a digest as 40 lowercase hex digits, high nibble first (byte 0xda gives "da"), so it can
// be compared with published digests.
std::string hex(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : digest) {
        out += k_digits[byte >> 4];
        out += k_digits[byte & 15];
    }
    return out;
}

// The inputs straddle SHA-1's 64-byte blocks: empty and short inputs fit one padded block, 64
// bytes fills a block exactly and needs a second one for padding, and a million bytes runs through
// many blocks.
TEST(WebViewSha1, MatchesPublishedDigestsAcrossBlockBoundaries) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        // Traces by size, since printing the million-byte input would flood the log.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(hex(sha1(c.input)), c.digest);
    }
}

// Every 3 bytes become 4 characters, so one to six input bytes cover zero, one and two padding
// characters; for example "f" is one byte, giving two characters plus "==".
TEST(WebViewBase64, EncodesAndDecodesTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
    // All 256 byte values must survive a round trip, including zero and the values above 127
    // stored in a signed char.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

// Each text breaks one rule, and decoding must return no value. The rules broken are: a length
// that is not a multiple of 4, too much padding, nonzero leftover bits in the last character
// before padding, a character outside the alphabet, padding at the start or in the middle, and a
// space.
TEST(WebViewBase64, RefusesMalformedText) {
    for (const char* text : {"Zg=", "Z===", "Zh==", "Zm9=", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm 9v"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text).has_value());
    }
}

// The first pair is the standard's handshake example, so websocket_accept must hash the key with
// the protocol's fixed identifier using SHA-1 and Base64-encode the 20-byte digest.
TEST(WebSocketHandshake, AcceptKeyFollowsTheProtocolExample) {
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // websocket_key Base64-encodes the 16 bytes as given; 16 bytes make five full 3-byte groups
    // plus one byte, so 22 characters followed by "==".
    std::array<std::uint8_t, 16> random{};
    for (std::uint8_t i = 0; i < 16; ++i)
        random[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(websocket_key(random), "AQIDBAUGBwgJCgsMDQ4PEA==");
}

// No Origin header is sent; host and path are copied verbatim, and the head ends with an empty
// line.
TEST(WebSocketHandshake, RequestAsksForAnUpgradeWithoutOrigin) {
    EXPECT_EQ(handshake_request("127.0.0.1:9222", "/devtools/browser/abc", "KEY=="),
              "GET /devtools/browser/abc HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: KEY==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

// check_handshake_response returns an empty string on success, otherwise one message. The cases
// show several rules: header names and the Upgrade value match case-insensitively, Connection may
// list several tokens, a non-101 status is reported with its text, a missing accept key counts as
// wrong, and any extension in the reply fails because the request offers none.
TEST(WebSocketHandshake, ChecksTheServersAnswer) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good_accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    const struct {
        const char* name;
        std::string head;
        const char* error;
    } cases[] = {
        {"accepted",
         "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n" +
             good_accept + "\r\n",
         ""},
        {"connection with several tokens",
         "HTTP/1.1 101 Switching\r\nupgrade: websocket\r\nconnection: keep-alive, upgrade\r\n" + good_accept +
             "\r\n",
         ""},
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "the debugging endpoint refused the connection: 403 Forbidden"},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", "the debugging endpoint did not answer in HTTP/1.1"},
        {"no upgrade", "HTTP/1.1 101 Switching\r\nConnection: Upgrade\r\n" + good_accept + "\r\n",
         "the debugging endpoint did not upgrade to WebSocket"},
        {"wrong accept",
         "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
         "AAAA\r\n\r\n",
         "the debugging endpoint answered with a wrong accept key"},
        {"no accept", "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "the debugging endpoint answered with a wrong accept key"},
        {"extension not offered",
         "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + good_accept +
             "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         "the debugging endpoint chose an extension that was not offered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_handshake_response(c.head, key), c.error);
    }
}

// A frame as the server sends it: never masked.
std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
    // The caller's first byte alone sets FIN, the reserved bits and the opcode. The length takes
    // the shortest form: one byte below 126, marker 126 plus two big-endian bytes up to 65535, and
    // marker 127 plus eight big-endian bytes above that, so 70000 bytes uses the eight-byte form.
    // The mask bit stays clear.
    std::string frame(1, static_cast<char>(first_byte));
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

// A masked frame is the header, then the four mask bytes, then each payload byte XORed with mask[i
// % 4].
TEST(WebSocketFrames, ClientFramesAreMaskedWithTheRightLengthForm) {
    const std::array<std::uint8_t, 4> mask{0x37, 0xFA, 0x21, 0x3D};
    // The protocol's own example: a masked "Hello".
    EXPECT_EQ(encode_frame(Opcode::text, "Hello", mask),
              std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));

    // Header sizes include the 4 mask bytes: 2+4 = 6 up to 125 bytes, 2+2+4 = 8 up to 65535, and
    // 2+8+4 = 14 beyond. The length byte always carries the mask bit 0x80.
    const struct {
        std::size_t size;
        std::size_t header;
        std::uint8_t length_byte;
    } cases[] = {{0, 6, 0x80},
                 {125, 6, 0x80 | 125},
                 {126, 8, 0x80 | 126},
                 {65535, 8, 0x80 | 126},
                 {65536, 14, 0x80 | 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string payload(c.size, 'x');
        // Passing false clears FIN, so the first byte holds the binary opcode alone.
        const std::string frame = encode_frame(Opcode::binary, payload, mask, false);
        ASSERT_EQ(frame.size(), c.header + c.size);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x02);  // not final
        EXPECT_EQ(static_cast<std::uint8_t>(frame[1]), c.length_byte);
        // Unmasking gives the payload back.
        for (std::size_t i = 0; i < c.size; ++i) {
            ASSERT_EQ(static_cast<char>(frame[c.header + i] ^ mask[i % 4]), 'x');
        }
    }
    // The status code goes first as two big-endian bytes (1000 is 0x03E8), followed by the reason
    // text.
    EXPECT_EQ(close_payload(1000, "bye"), std::string("\x03\xe8"
                                                      "bye",
                                                      5));
}

// One text message is split over three frames (0x01, 0x00, then 0x80 with FIN), with a ping and an
// empty pong in between. These are followed by a 70000-byte binary message and an empty text
// message. Feeding one byte per call proves that partial headers and payloads carry over between
// calls. The control frames come out at once, while the text waits for its final piece.
TEST(WebSocketFrames, ReassemblesFragmentsAroundControlFramesFedByteByByte) {
    const std::string big(70000, 'b');
    const std::string stream = server_frame(0x01, "{\"a\"") + server_frame(0x89, "hi") +
                               server_frame(0x00, ":") + server_frame(0x8A, "") + server_frame(0x80, "1}") +
                               server_frame(0x82, big) + server_frame(0x81, "");
    FrameReceiver receiver;
    std::vector<Received> items;
    for (const char c : stream) {
        for (auto& item : receiver.feed(std::string_view(&c, 1)))
            items.push_back(std::move(item));
    }
    // Fragments yield nothing by themselves; the five items are ping, pong, the joined text, the
    // binary message and the empty text.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(std::get<Ping>(items[0]).payload, "hi");
    EXPECT_EQ(std::get<Pong>(items[1]).payload, "");
    EXPECT_EQ(std::get<TextMessage>(items[2]).text, "{\"a\":1}");
    EXPECT_EQ(std::get<BinaryMessage>(items[3]).bytes, big);
    EXPECT_EQ(std::get<TextMessage>(items[4]).text, "");
    // Pings, pongs and messages leave the stream open; only a close or a failure finishes it.
    EXPECT_FALSE(receiver.finished());
}

// The close body is a two-byte code (1001 arrives as 0x03E9) followed by the reason. A frame sent
// after the close in the same feed call is dropped, as is anything fed later.
TEST(WebSocketFrames, CloseEndsTheStream) {
    FrameReceiver receiver;
    const auto items = receiver.feed(server_frame(0x88, std::string("\x03\xe9"
                                                                    "going away",
                                                                    12)) +
                                     server_frame(0x81, "late"));
    ASSERT_EQ(items.size(), 1u);
    const auto& close = std::get<CloseReceived>(items[0]);
    EXPECT_EQ(close.code, 1001);
    EXPECT_EQ(close.reason, "going away");
    EXPECT_TRUE(receiver.finished());
    EXPECT_TRUE(receiver.feed(server_frame(0x81, "more")).empty());

    // An empty close body is accepted and yields no code, whereas a one-byte body fails as
    // malformed below.
    FrameReceiver bare;
    const auto bare_items = bare.feed(server_frame(0x88, ""));
    ASSERT_EQ(bare_items.size(), 1u);
    EXPECT_FALSE(std::get<CloseReceived>(bare_items[0]).code.has_value());
}

TEST(WebSocketFrames, ProtocolViolationsFailTheConnection) {
    std::string masked = server_frame(0x81, "abcd");
    // Setting the top bit of the length byte marks the frame as masked; the case appends four zero
    // mask bytes so the frame is otherwise complete.
    masked[1] = static_cast<char>(masked[1] | 0x80);
    // The size limit counts the whole message: two 10-byte fragments total 20, which exceeds 16
    // and fails even though each fits alone. A 126-byte ping fails as a too-long control frame,
    // not as too big.
    const struct {
        const char* name;
        std::string bytes;
        std::uint16_t code;
        const char* message;
    } cases[] = {
        {"masked", masked + "\0\0\0\0", k_close_protocol_error, "masked frame from the server"},
        {"reserved bits", server_frame(0xC1, "x"), k_close_protocol_error,
         "reserved bits set without an extension"},
        {"unknown opcode", server_frame(0x83, "x"), k_close_protocol_error, "unknown opcode"},
        {"fragmented ping", server_frame(0x09, "x"), k_close_protocol_error, "fragmented control frame"},
        {"long ping", server_frame(0x89, std::string(126, 'p')), k_close_protocol_error,
         "control frame too long"},
        {"stray continuation", server_frame(0x80, "x"), k_close_protocol_error,
         "continuation without a message"},
        {"interleaved message", server_frame(0x01, "a") + server_frame(0x81, "b"), k_close_protocol_error,
         "new message inside a fragmented one"},
        {"one-byte close", server_frame(0x88, "x"), k_close_protocol_error, "malformed close frame"},
        {"too big", server_frame(0x81, std::string(17, 'x')), k_close_too_big, "message too big"},
        {"too big in pieces",
         server_frame(0x01, std::string(10, 'x')) + server_frame(0x80, std::string(10, 'x')), k_close_too_big,
         "message too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor argument caps message size at 16 bytes here, whereas the default
        // receiver above accepted 70000. Each bad input must yield exactly one ProtocolFailure and
        // finish the receiver.
        FrameReceiver receiver(16);
        const auto items = receiver.feed(c.bytes);
        ASSERT_EQ(items.size(), 1u);
        const auto* failure = std::get_if<ProtocolFailure>(&items[0]);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->close_code, c.code);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_TRUE(receiver.finished());
    }
}

}  // namespace
}  // namespace brevix::webview::detail
