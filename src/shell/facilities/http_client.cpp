/*
 * Holds the client's portable helpers: reason phrases for status codes, a request-wide deadline
 * that is fixed once and then queried before each step, draining a response body, and strict
 * Content-Length parsing. The Windows client builds one RequestDeadline per request and asks it
 * for the time left before every step, while read_whole_body pulls pieces until the empty end
 * piece.
 */
#include "shell/facilities/http_client.hpp"

#include <array>
#include <utility>

namespace brevix::shell::facilities {

std::string status_with_reason(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {103, "Early Hints"},
        {425, "Too Early"},
    };
    // A linear scan, so the entries need no order: 404 gives "404 Not Found", and 299 gives "299
    // <unknown status code>".
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return std::to_string(status) + " " + std::string(reason);
    }
    return std::to_string(status) + " <unknown status code>";
}

RequestDeadline::RequestDeadline(std::optional<std::uint64_t> timeout_ms, Clock::time_point start) {
    if (!timeout_ms) return;
    // The room the clock has after `start`, in whole milliseconds: a limit
    // beyond it would overflow the time point.
    const Clock::duration since_epoch = start.time_since_epoch();
    // A negative offset would make max() - since_epoch overflow, so max() serves as the bound
    // there, which is smaller than the true room.
    const Clock::duration room =
        since_epoch.count() < 0 ? Clock::duration::max() : Clock::duration::max() - since_epoch;
    const auto room_ms =
        static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(room).count());
    // For example, with a start 1000 ms below the clock's maximum, a 1001 ms time-out leaves m_end
    // empty, meaning no limit at all rather than a clamped one.
    if (*timeout_ms > room_ms) return;
    m_end = start + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*timeout_ms));
}

std::optional<std::uint64_t> RequestDeadline::left_ms(Clock::time_point now) const {
    if (!m_end) return std::nullopt;
    if (now >= *m_end) return 0;
    // Rounded up, so that 0.2 ms left reports 1 and 0 stays reserved for a limit that has passed.
    return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(*m_end - now).count());
}

bool RequestDeadline::passed(Clock::time_point now) const {
    // Without a limit this is never true.
    return m_end && now >= *m_end;
}

Result<Bytes> read_whole_body(HttpResponse& response) {
    Bytes body;
    for (;;) {
        Result<Bytes> piece = response.read_piece();
        // Any bytes already gathered are dropped on a failure.
        if (!piece) return Error{piece.error()};
        if (piece.value().empty()) return body;
        body.insert(body.end(), piece.value().begin(), piece.value().end());
    }
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Only one leading '+' is dropped: "+" alone becomes empty and is rejected, while "-5", " 5"
    // and "++5" fail the digit check.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This checks that length * 10 + digit still fits before computing it; after the digits of
        // UINT64_MAX, any further digit, even 0, is rejected.
        if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

}  // namespace brevix::shell::facilities
