#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "platform/win32/handle.hpp"
#include "shell/facilities/http_client.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell::facilities {

namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own codes in words that do not depend on the system's language
// or on which messages the system carries.
std::string winhttp_error_text(DWORD code) {
    static constexpr std::pair<DWORD, std::string_view> kTexts[] = {
        {ERROR_WINHTTP_TIMEOUT, "operation timed out"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name or address could not be resolved"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "a connection with the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR, "the connection with the server was reset or terminated"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server returned an invalid or unrecognized response"},
        {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate is not trusted or does not match its name"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "an error occurred in the secure channel support"},
        {ERROR_WINHTTP_SECURE_INVALID_CA, "the certificate authority is invalid or incorrect"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the certificate's host name does not match the server"},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the certificate has expired or is not yet valid"},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, "the certificate has been revoked"},
        {ERROR_WINHTTP_SECURE_INVALID_CERT, "the certificate is invalid"},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "the server requires a client certificate"},
        {ERROR_WINHTTP_REDIRECT_FAILED, "the redirection failed"},
        {ERROR_WINHTTP_INVALID_URL, "the URL is invalid"},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL's scheme is not supported"},
        {ERROR_WINHTTP_OPERATION_CANCELLED, "the operation was cancelled"},
        {ERROR_WINHTTP_INTERNAL_ERROR, "an internal error occurred"},
        {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    };
    std::string text = "unknown error";
    for (const auto& [known, words] : kTexts) {
        if (known == code) text = std::string(words);
    }
    return text + " (os error " + std::to_string(static_cast<unsigned long>(code)) + ")";
}

// Header bytes go to WinHTTP one to one; it narrows them back.
std::wstring latin1_widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string latin1_narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out += static_cast<char>(c <= 0xFF ? c : '?');
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// One request runs asynchronously so that a single deadline can cut across
// all of its steps: name resolution, connection, TLS, sending, the headers
// and each piece of the body. WinHTTP's own time-outs apply to one step at a
// time (and to each socket read within it), so a server that answers slowly
// but steadily would outlive any limit given to them.
//
// What the request's completions report. WinHTTP may still complete or
// cancel an operation after its caller stopped waiting, so this lives until
// WinHTTP announces that the request handle is closing, and the read buffer
// with it.
struct Completion {
    win32::UniqueHandle signal{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0;
    Bytes buffer;

    void finish(DWORD code, DWORD value) {
        error = code;
        count = value;
        ::SetEvent(signal.get());
    }
};

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* completion = reinterpret_cast<Completion*>(context);
    if (completion == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            completion->finish(ERROR_SUCCESS, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            completion->finish(ERROR_SUCCESS, *static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            completion->finish(ERROR_SUCCESS, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            completion->finish(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete completion;
            break;
        default:
            break;
    }
}

// A request handle with its completion state. Closing the handle hands the
// state to WinHTTP, which frees it once nothing can reach it any more.
class AsyncRequest {
public:
    AsyncRequest() = default;
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;
    AsyncRequest(AsyncRequest&& other) noexcept
        : m_handle(std::move(other.m_handle)), m_completion(std::exchange(other.m_completion, nullptr)) {}
    AsyncRequest& operator=(AsyncRequest&&) = delete;
    ~AsyncRequest() = default;

    // Takes the request handle; fails with the system's code when the
    // completions cannot be routed to this request.
    [[nodiscard]] DWORD adopt(win32::UniqueInternet handle) {
        auto completion = std::make_unique<Completion>();
        if (!completion->signal) return ::GetLastError();
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(completion.get());
        if (!::WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
            return ::GetLastError();
        if (::WinHttpSetStatusCallback(handle.get(), on_request_status,
                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                       0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            return ::GetLastError();
        }
        // From here the closing notice frees the state.
        m_completion = completion.release();
        m_handle = std::move(handle);
        return ERROR_SUCCESS;
    }

    [[nodiscard]] HINTERNET get() const { return m_handle.get(); }
    [[nodiscard]] Completion& completion() const { return *m_completion; }

    // One step: WinHTTP's limits set from the time left, the step begun by
    // `start` (which returns whether WinHTTP accepted it), and its outcome
    // awaited.
    template <typename Start>
    [[nodiscard]] DWORD step(const RequestDeadline& deadline, Start start) const {
        if (!limit_next_step(deadline)) return ERROR_WINHTTP_TIMEOUT;
        return await(start(), deadline);
    }

private:
    // Gives WinHTTP's own time-outs of the next step no more than the time
    // left, so that it gives up by itself near the deadline too; without a
    // deadline a step may wait for ever (-1: WinHTTP reads 0 as no time at
    // all in places). False once the deadline has passed.
    [[nodiscard]] bool limit_next_step(const RequestDeadline& deadline) const {
        int limit = -1;
        if (const std::optional<std::uint64_t> left = deadline.left_ms(Clock::now())) {
            if (*left == 0) return false;
            limit = static_cast<int>(std::min<std::uint64_t>(*left, INT32_MAX));
        }
        ::WinHttpSetTimeouts(m_handle.get(), limit, limit, limit, limit);
        DWORD response_limit = static_cast<DWORD>(limit);
        ::WinHttpSetOption(m_handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit,
                           sizeof response_limit);
        return true;
    }

    // Waits for the step that `started` began (its result: whether it was
    // accepted) until it completes or the deadline passes; the step's error
    // code, ERROR_SUCCESS when it completed. A step that failed once the
    // deadline had passed failed for want of time, whichever of WinHTTP's
    // own limits (or the socket's, under Wine) noticed it first.
    [[nodiscard]] DWORD await(BOOL started, const RequestDeadline& deadline) const {
        if (!started) return ::GetLastError();
        for (;;) {
            DWORD wait = INFINITE;
            if (const std::optional<std::uint64_t> left = deadline.left_ms(Clock::now())) {
                if (*left == 0) return ERROR_WINHTTP_TIMEOUT;
                wait = static_cast<DWORD>(std::min<std::uint64_t>(*left, INFINITE - 1));
            }
            const DWORD waited = ::WaitForSingleObject(m_completion->signal.get(), wait);
            if (waited == WAIT_OBJECT_0) {
                const DWORD error = m_completion->error;
                if (error != ERROR_SUCCESS && deadline.passed(Clock::now())) return ERROR_WINHTTP_TIMEOUT;
                return error;
            }
            if (waited != WAIT_TIMEOUT) return ::GetLastError();
        }
    }

    win32::UniqueInternet m_handle;
    Completion* m_completion = nullptr;
};

class WinHttpResponse final : public HttpResponse {
public:
    WinHttpResponse(win32::UniqueInternet session, win32::UniqueInternet connection, AsyncRequest request,
                    RequestDeadline deadline, std::string url, std::uint16_t status, HeaderList headers)
        : m_session(std::move(session)),
          m_connection(std::move(connection)),
          m_request(std::move(request)),
          m_deadline(deadline),
          m_url(std::move(url)),
          m_status(status),
          m_headers(std::move(headers)) {}

    std::uint16_t status() const override { return m_status; }

    std::optional<std::string> header(std::string_view name) const override {
        for (const auto& [key, value] : m_headers) {
            if (equals_ignoring_case(key, name)) return value;
        }
        return std::nullopt;
    }

    Result<Bytes> read_piece() override {
        if (m_done) return Bytes{};
        Completion& completion = m_request.completion();
        DWORD code =
            m_request.step(m_deadline, [&] { return ::WinHttpQueryDataAvailable(m_request.get(), nullptr); });
        if (code != ERROR_SUCCESS) return fail(code);
        const DWORD available = completion.count;
        if (available == 0) {
            m_done = true;
            return Bytes{};
        }
        completion.buffer.assign(available, 0);
        code = m_request.step(m_deadline, [&] {
            return ::WinHttpReadData(m_request.get(), completion.buffer.data(), available, nullptr);
        });
        if (code != ERROR_SUCCESS) return fail(code);
        const DWORD read = std::min(completion.count, available);
        if (read == 0) m_done = true;
        return Bytes(completion.buffer.begin(), completion.buffer.begin() + read);
    }

private:
    Result<Bytes> fail(DWORD code) {
        m_done = true;
        return Error{"error reading a response body from url (" + m_url + "): " + winhttp_error_text(code)};
    }

    // Declared in this order so that the request goes first, then its
    // connection and session.
    win32::UniqueInternet m_session;
    win32::UniqueInternet m_connection;
    AsyncRequest m_request;
    RequestDeadline m_deadline;
    std::string m_url;
    std::uint16_t m_status;
    HeaderList m_headers;
    bool m_done = false;
};

HeaderList parse_raw_headers(std::string_view raw) {
    HeaderList headers;
    bool status_line = true;
    while (!raw.empty()) {
        const std::size_t end = raw.find("\r\n");
        const std::string_view line = raw.substr(0, end);
        raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
        if (status_line) {
            status_line = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return headers;
}

class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(HttpClientOptions options) : m_options(std::move(options)) {}

    Result<std::unique_ptr<HttpResponse>> get(const base::Url& url, const HeaderList& headers) override {
        const std::string href = url.href();
        const auto fail = [&href](DWORD code) -> Result<std::unique_ptr<HttpResponse>> {
            return Error{"error sending request for url (" + href + "): " + winhttp_error_text(code)};
        };
        if (url.scheme != "https" && url.scheme != "http") return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        const RequestDeadline deadline(m_options.timeout_ms, Clock::now());
        if (deadline.passed(Clock::now())) return fail(ERROR_WINHTTP_TIMEOUT);

        std::wstring proxy_name;
        if (m_options.proxy) proxy_name = widen(m_options.proxy->host_and_port());
        win32::UniqueInternet session(::WinHttpOpen(
            widen(kUpdaterUserAgent).c_str(),
            m_options.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
            m_options.proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
            WINHTTP_FLAG_ASYNC));
        if (!session) return fail(::GetLastError());

        std::string host = url.hostname();
        if (host.size() > 1 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        const INTERNET_PORT port = url.port ? *url.port : (url.scheme == "https" ? 443 : 80);
        win32::UniqueInternet connection(::WinHttpConnect(session.get(), widen(host).c_str(), port, 0));
        if (!connection) return fail(::GetLastError());

        // The parser has already escaped what needs it; WinHTTP must not again.
        const std::wstring target = widen(url.pathname() + url.search());
        DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
        if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
        win32::UniqueInternet opened(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                          flags));
        if (!opened) return fail(::GetLastError());
        AsyncRequest request;
        if (const DWORD code = request.adopt(std::move(opened)); code != ERROR_SUCCESS) return fail(code);

        DWORD security = 0;
        if (m_options.accept_invalid_certs) {
            security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                        SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        }
        if (m_options.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (security != 0 &&
            !::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security)) {
            return fail(::GetLastError());
        }
        if (m_options.proxy && m_options.proxy->includes_credentials()) {
            const std::wstring user = widen(base::percent_decode(m_options.proxy->username));
            const std::wstring password = widen(base::percent_decode(m_options.proxy->password));
            ::WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY_USERNAME,
                               const_cast<wchar_t*>(user.c_str()), static_cast<DWORD>(user.size()));
            ::WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY_PASSWORD,
                               const_cast<wchar_t*>(password.c_str()), static_cast<DWORD>(password.size()));
        }

        for (const auto& [name, value] : headers) {
            const std::wstring line = latin1_widen(name + ": " + value);
            // The session's User-Agent gives way to the request's own.
            const DWORD mode = equals_ignoring_case(name, "user-agent")
                                   ? WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE
                                   : WINHTTP_ADDREQ_FLAG_ADD;
            if (!::WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                            mode)) {
                return fail(::GetLastError());
            }
        }

        const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&request.completion());
        if (const DWORD code = request.step(deadline,
                                            [&] {
                                                return ::WinHttpSendRequest(
                                                    request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                    WINHTTP_NO_REQUEST_DATA, 0, 0, context);
                                            });
            code != ERROR_SUCCESS) {
            return fail(code);
        }
        if (const DWORD code =
                request.step(deadline, [&] { return ::WinHttpReceiveResponse(request.get(), nullptr); });
            code != ERROR_SUCCESS) {
            return fail(code);
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return fail(::GetLastError());
        }
        DWORD raw_size = 0;
        ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              nullptr, &raw_size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
        raw_size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
        HeaderList response_headers;
        if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                  raw.data(), &raw_size, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(raw_size / sizeof(wchar_t));
            response_headers = parse_raw_headers(latin1_narrow(raw));
        }
        return std::unique_ptr<HttpResponse>(
            new WinHttpResponse(std::move(session), std::move(connection), std::move(request), deadline, href,
                                static_cast<std::uint16_t>(status), std::move(response_headers)));
    }

private:
    HttpClientOptions m_options;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
    if (options.proxy && options.proxy->scheme != "http") {
        return Error{"builder error: the proxy scheme `" + options.proxy->scheme +
                     "` is not supported; use an http:// proxy"};
    }
    if (options.proxy && (!options.proxy->host || options.proxy->host->empty())) {
        return Error{"builder error: the proxy address has no host"};
    }
    return std::unique_ptr<HttpClient>(new WinHttpClient(options));
}

}  // namespace brevix::shell::facilities
