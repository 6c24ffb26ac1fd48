// The updater's HTTP client: GET with request headers, a total time-out, a
// proxy for every scheme and the two certificate relaxations; the answer's
// status and headers, and its body piece by piece as it arrives. WinHTTP
// serves on Windows; the native build has no network of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace brevix::shell::facilities {

// Sent unless the request's own headers carry a User-Agent.
inline constexpr std::string_view kUpdaterUserAgent = "brevix-updater/0.2.2";

// The one time limit of a whole request, from its start to the end of its
// body, however many steps the request takes.
class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // No limit without `timeout_ms`, or when the limit lies further off than
    // the clock can count: the largest time-outs a page may give mean "never".
    RequestDeadline(std::optional<std::uint64_t> timeout_ms, Clock::time_point start);

    // The whole milliseconds left, rounded up, so that 0 means the limit has
    // passed; nothing when there is no limit.
    [[nodiscard]] std::optional<std::uint64_t> left_ms(Clock::time_point now) const;
    [[nodiscard]] bool passed(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> m_end;
};

struct HttpClientOptions {
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // From the start of a request to the end of its body; 0 leaves no time
    // at all, so the request fails before anything is sent.
    std::optional<std::uint64_t> timeout_ms;
    // Used for every scheme.
    std::optional<base::Url> proxy;
};

class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    [[nodiscard]] virtual std::uint16_t status() const = 0;
    // The first header of the name, compared without regard to ASCII case.
    [[nodiscard]] virtual std::optional<std::string> header(std::string_view name) const = 0;
    // The next piece of the body as it arrives; an empty piece at the end.
    [[nodiscard]] virtual Result<Bytes> read_piece() = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Fails when no answer came: no connection, TLS, time-out.
    [[nodiscard]] virtual Result<std::unique_ptr<HttpResponse>> get(const base::Url& url,
                                                                    const HeaderList& headers) = 0;
};

// Fails with the client's text for a proxy it refuses.
using HttpClientFactory =
    std::function<Result<std::unique_ptr<HttpClient>>(const HttpClientOptions& options)>;

[[nodiscard]] Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options);

// "404 Not Found"; "<code> <unknown status code>" for a code without one.
[[nodiscard]] std::string status_with_reason(std::uint16_t status);

// The whole body; the first failure while reading ends it.
[[nodiscard]] Result<Bytes> read_whole_body(HttpResponse& response);

// A Content-Length of visible ASCII digits, with an optional leading "+".
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace brevix::shell::facilities
