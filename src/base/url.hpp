// WHATWG URL Standard: the basic URL parser, serializer and the
// application/x-www-form-urlencoded parser and serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevix::base {

// States of the basic URL parser; URL Pattern canonicalization drives the
// parser from a given state (a "state override").
enum class UrlState {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// A URL record. `host` holds the serialized host (IPv6 in brackets); an
// empty string is the empty host, std::nullopt is "no host".
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;  // used when !has_opaque_path
    std::string opaque_path;        // used when has_opaque_path
    bool has_opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool includes_credentials() const;

    // Serializations as the URL Standard's API getters give them.
    [[nodiscard]] std::string href(bool exclude_fragment = false) const;
    [[nodiscard]] std::string origin() const;         // "null" for opaque origins
    [[nodiscard]] std::string protocol() const;       // "https:"
    [[nodiscard]] std::string host_and_port() const;  // URL.host
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port_string() const;  // "" when no port
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;  // "" or "?..."
    [[nodiscard]] std::string hash() const;    // "" or "#..."

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` against an optional base URL. std::nullopt is failure.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser run over `input` with `url` as the given URL record and
// a state override. Returns false on failure (`url` may then be partly
// changed, as in the standard). An early return that leaves `url` as it was
// is not a failure: a scheme change between special and non-special, or a
// port value that starts with a non-digit, returns true unchanged. A
// hostname override refuses a value with a port (":") with false. The
// caller prepares `url` as the URL API setters do: an empty path before
// PathStart, an empty query or fragment before Query or Fragment, an empty
// opaque path before OpaquePath. Input is not trimmed; tabs and newlines are
// removed. States that need a base URL fail.
[[nodiscard]] bool parse_url_with_override(std::string_view input, Url& url, UrlState state_override);

// The default port of a special scheme ("http" -> 80), std::nullopt otherwise.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// The standard's percent-encode sets. All include the C0 controls and every
// non-ASCII byte; Query < SpecialQuery, Query < Path < Userinfo < Component
// < FormUrlencoded.
enum class PercentEncodeSet : std::uint8_t {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

// UTF-8 percent-encodes `input`; invalid UTF-8 is read as U+FFFD. With
// `space_as_plus`, U+0020 becomes "+" (form encoding).
[[nodiscard]] std::string percent_encode(std::string_view input, PercentEncodeSet set,
                                         bool space_as_plus = false);
// Percent-decodes to bytes; "%" not followed by two hex digits stays as is.
[[nodiscard]] std::string percent_decode(std::string_view input);

// The host parser: the serialized host (IPv6 in brackets), std::nullopt on
// failure. `is_opaque` is true for hosts of non-special URLs.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII with beStrict = false. ASCII input is handled here;
// non-ASCII labels go through the platform's IDN conversion.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded
using FormPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] FormPairs parse_form_urlencoded(std::string_view input);
[[nodiscard]] std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace brevix::base
