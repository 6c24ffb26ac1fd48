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

// The time left before the deadline, or the time-out error.
class Deadline {
public:
    explicit Deadline(std::optional<std::chrono::milliseconds> timeout) {
        if (timeout) m_end = Clock::now() + *timeout;
    }

    // Gives the next blocking call of `request` no more than the time left;
    // without a deadline it may wait for ever (-1: WinHTTP reads 0 as no
    // time at all in places).
    [[nodiscard]] bool arm(HINTERNET request) const {
        int limit = -1;
        if (m_end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_end - Clock::now());
            if (left.count() <= 0) return false;
            limit = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT32_MAX));
        }
        ::WinHttpSetTimeouts(request, limit, limit, limit, limit);
        return true;
    }

private:
    std::optional<Clock::time_point> m_end;
};

class WinHttpResponse final : public HttpResponse {
public:
    WinHttpResponse(win32::UniqueInternet session, win32::UniqueInternet connection,
                    win32::UniqueInternet request, Deadline deadline, std::string url, std::uint16_t status,
                    HeaderList headers)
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
        if (!m_deadline.arm(m_request.get())) return fail(ERROR_WINHTTP_TIMEOUT);
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(m_request.get(), &available)) return fail(::GetLastError());
        if (available == 0) {
            m_done = true;
            return Bytes{};
        }
        Bytes piece(available);
        DWORD read = 0;
        if (!::WinHttpReadData(m_request.get(), piece.data(), available, &read))
            return fail(::GetLastError());
        piece.resize(read);
        if (read == 0) m_done = true;
        return piece;
    }

private:
    Result<Bytes> fail(DWORD code) {
        m_done = true;
        return Error{"error reading a response body from url (" + m_url + "): " + winhttp_error_text(code)};
    }

    win32::UniqueInternet m_session;
    win32::UniqueInternet m_connection;
    win32::UniqueInternet m_request;
    Deadline m_deadline;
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
        const Deadline deadline(m_options.timeout);

        std::wstring proxy_name;
        if (m_options.proxy) proxy_name = widen(m_options.proxy->host_and_port());
        win32::UniqueInternet session(::WinHttpOpen(
            widen(kUpdaterUserAgent).c_str(),
            m_options.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
            m_options.proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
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
        win32::UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                           flags));
        if (!request) return fail(::GetLastError());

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

        if (!deadline.arm(request.get())) return fail(ERROR_WINHTTP_TIMEOUT);
        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  0, 0)) {
            return fail(::GetLastError());
        }
        if (!deadline.arm(request.get())) return fail(ERROR_WINHTTP_TIMEOUT);
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail(::GetLastError());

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
