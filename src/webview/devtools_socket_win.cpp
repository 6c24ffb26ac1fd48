/*
 * Implements the debugging WebSocket over Winsock. `connect` opens a loopback TCP socket, performs
 * the HTTP upgrade handshake with a per-read time limit, and keeps any bytes that arrived after
 * the handshake head. `start` then launches a reader thread that feeds those bytes, and every
 * later `recv`, into a frame receiver and hands on the text messages. Sends from any thread, and
 * the reader's own pongs and close frames, all go through `send_frame`, which serialises on one
 * mutex and stops for good once `m_send_closed` is set. The reader thread holds a `shared_ptr` to
 * the object, so it keeps the object alive until the thread ends.
 */
#include "webview/devtools_socket_win.hpp"

#include <bcrypt.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <array>
#include <variant>

#include "base/fatal.hpp"
#include "base/thread_name.hpp"
#include "webview/websocket.hpp"

namespace brevix::webview::detail {
namespace {

// Fills N bytes from the system's preferred generator; used for the handshake key and for each
// frame's mask.
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> bytes{};
    ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return bytes;
}

// Loops because `send` may accept only part of the data. Each call is capped at 1 MiB so the
// length fits `send`'s int parameter. An error or a zero return reports failure, possibly after
// some bytes already went out.
bool send_all(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int sent = ::send(socket, bytes.data(), chunk, 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

std::shared_ptr<DevToolsSocket> DevToolsSocket::connect(int port, const std::string& path,
                                                        std::chrono::milliseconds timeout,
                                                        std::string& error) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // counted; never undone, the program keeps using it
    SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (raw == INVALID_SOCKET) {
        error = "could not create a socket for the browser connection";
        return nullptr;
    }
    // The `shared_ptr` owns the socket from here, so every early return below closes it through
    // the destructor.
    std::shared_ptr<DevToolsSocket> socket(new DevToolsSocket(raw));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    // Only the local machine's loopback address is ever used.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "could not connect to the browser's debugging port " + std::to_string(port);
        return nullptr;
    }
    BOOL no_delay = TRUE;
    ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    // The timeout applies to each `recv` during the handshake, counted in milliseconds as
    // `SO_RCVTIMEO` expects on Windows.
    const DWORD wait = static_cast<DWORD>(timeout.count());
    ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);

    // The same key is handed to `check_handshake_response` so it can verify the browser's accept
    // value.
    const std::string key = websocket_key(random_bytes<16>());
    if (!send_all(raw, handshake_request("127.0.0.1:" + std::to_string(port), path, key))) {
        error = "could not send the WebSocket handshake to the browser";
        return nullptr;
    }
    std::string received;
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the response head. A head that has grown past 64 KiB
    // without one is refused, which bounds the memory used.
    while (head_end == std::string::npos) {
        char buffer[4096];
        const int count = ::recv(raw, buffer, sizeof buffer, 0);
        if (count <= 0) {
            error = "the browser closed the debugging connection during the handshake";
            return nullptr;
        }
        received.append(buffer, static_cast<std::size_t>(count));
        head_end = received.find("\r\n\r\n");
        if (head_end == std::string::npos && received.size() > 65536) {
            error = "the browser's handshake answer is too long";
            return nullptr;
        }
    }
    // The head is passed including its terminating blank line.
    if (std::string failure = check_handshake_response(received.substr(0, head_end + 4), key);
        !failure.empty()) {
        error = std::move(failure);
        return nullptr;
    }
    // Bytes after the head may already be the first frames; `read_loop` feeds them before its
    // first `recv`.
    socket->m_pending = received.substr(head_end + 4);
    // From here reads block without limit; the reader leaves its loop through `recv` failing after
    // a shutdown or the peer's end instead.
    const DWORD forever = 0;
    ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&forever), sizeof forever);
    return socket;
}

// The destructor can run on the reader thread itself, when its lambda drops the last reference;
// `close` then detaches rather than joins. A `std::thread` still joinable at destruction would end
// the program.
DevToolsSocket::~DevToolsSocket() {
    close();
    if (m_reader.joinable()) m_reader.detach();
    ::closesocket(m_socket);
}

// `shared_from_this` requires the object to be owned by a `shared_ptr` already, which `connect`
// ensures. The default reason stands when `recv` fails or the peer just ends the TCP stream.
void DevToolsSocket::start(std::function<void(std::string)> on_text,
                           std::function<void(std::string)> on_end) {
    m_reader =
        std::thread([self = shared_from_this(), on_text = std::move(on_text), on_end = std::move(on_end)] {
            std::string reason = "the browser connection ended";
            (void)base::run_guarded([&] {
                base::set_current_thread_name("webview");
                self->read_loop(on_text, reason);
            });
            {
                // Sending is marked closed before `on_end` runs, so sends made from `on_end` or
                // afterwards return false instead of writing to a finished socket.
                std::lock_guard lock(self->m_send_mutex);
                self->m_send_closed = true;
            }
            try {
                on_end(reason);
            } catch (const std::exception&) {
                // The owner's handler failing changes nothing here.
            }
        });
}

void DevToolsSocket::read_loop(const std::function<void(std::string)>& on_text, std::string& end_reason) {
    FrameReceiver receiver;
    // The first pass feeds the bytes left over from the handshake, which may be empty.
    std::string chunk = std::move(m_pending);
    for (;;) {
        for (auto& item : receiver.feed(chunk)) {
            if (auto* text = std::get_if<TextMessage>(&item)) {
                try {
                    on_text(std::move(text->text));
                } catch (const std::exception&) {
                    // One bad message must not end the connection.
                }
            } else if (auto* ping = std::get_if<Ping>(&item)) {
                // A ping is answered with a pong that echoes its payload.
                send_frame(static_cast<unsigned char>(Opcode::pong), ping->payload);
            } else if (auto* close = std::get_if<CloseReceived>(&item)) {
                // The peer's close code is echoed back, or the normal code when it sent none.
                send_frame(static_cast<unsigned char>(Opcode::close),
                           close_payload(close->code.value_or(k_close_normal)));
                end_reason = "the browser closed the debugging connection";
                ::shutdown(m_socket, SD_BOTH);
                return;
            } else if (auto* failure = std::get_if<ProtocolFailure>(&item)) {
                send_frame(static_cast<unsigned char>(Opcode::close), close_payload(failure->close_code));
                end_reason = "the browser broke the WebSocket protocol: " + failure->message;
                ::shutdown(m_socket, SD_BOTH);
                return;
            }
            // Binary messages and pongs carry nothing for the web view.
        }
        char buffer[65536];
        const int count = ::recv(m_socket, buffer, sizeof buffer, 0);
        // Zero (an orderly end) or an error ends the loop with the caller's default reason; a
        // shutdown from `close` wakes a blocked `recv` this way.
        if (count <= 0) return;
        chunk.assign(buffer, static_cast<std::size_t>(count));
    }
}

// Encoding and masking happen outside the lock. Writing the whole frame under `m_send_mutex` keeps
// frames from different threads from interleaving, and a failed write closes sending for good.
bool DevToolsSocket::send_frame(unsigned char opcode, std::string_view payload) {
    const std::string frame = encode_frame(static_cast<Opcode>(opcode), payload, random_bytes<4>());
    std::lock_guard lock(m_send_mutex);
    if (m_send_closed) return false;
    if (send_all(m_socket, frame)) return true;
    m_send_closed = true;
    return false;
}

bool DevToolsSocket::send_text(std::string_view text) {
    return send_frame(static_cast<unsigned char>(Opcode::text), text);
}

// Sends a normal close frame if that is still possible, blocks further sends, and shuts the socket
// both ways so a blocked `recv` on the reader returns. Joining from the reader thread itself would
// throw, so the thread is detached there.
void DevToolsSocket::close() {
    send_frame(static_cast<unsigned char>(Opcode::close), close_payload(k_close_normal));
    {
        std::lock_guard lock(m_send_mutex);
        m_send_closed = true;
    }
    ::shutdown(m_socket, SD_BOTH);
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id()) {
            m_reader.detach();
        } else {
            m_reader.join();
        }
    }
}

}  // namespace brevix::webview::detail
