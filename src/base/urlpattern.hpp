// WHATWG URL Pattern Standard: constructor-string parsing, compilation of the
// eight components to matchers, and matching of URLs.
//
// Access control compiles each remote origin once at start-up with
//     UrlPattern::parse(origin_text, {.wildcard_empty_path_search_hash = true})
// and judges a request origin with `test(const Url&)`, which needs no
// allocation for patterns of the form "scheme://host[:port]".
//
// Where the standard leaves canonicalization to the URL parser, this follows
// what browsers ship: hostnames are canonicalized as hosts of a special
// scheme (lower case, IDNA, IPv4), pathnames of special schemes accept "\" as
// "/", and searches use the special query percent-encode set, whatever the
// pattern's protocol. Base URLs are not supported.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.hpp"

namespace brevix::base {

// A pattern given component by component (the URLPatternInit dictionary
// without baseURL). Absent components are "*".
struct UrlPatternInit {
    std::optional<std::string> protocol = std::nullopt;
    std::optional<std::string> username = std::nullopt;
    std::optional<std::string> password = std::nullopt;
    std::optional<std::string> hostname = std::nullopt;
    std::optional<std::string> port = std::nullopt;
    std::optional<std::string> pathname = std::nullopt;
    std::optional<std::string> search = std::nullopt;
    std::optional<std::string> hash = std::nullopt;
};

struct UrlPatternOptions {
    // The standard's ignoreCase: pathname, search and hash match without
    // regard to ASCII case.
    bool ignore_case = false;
    // A search or hash that is absent or empty, and a pathname that is absent,
    // empty or exactly "/", compile as "*". Origin patterns of the access
    // tables are compiled this way, so that "https://host" covers every page
    // of that origin; the standard alone would match only the empty path.
    bool wildcard_empty_path_search_hash = false;
};

// One component of a match: the input and its groups in pattern order;
// a group that took no part in the match has no value.
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol;
    UrlPatternComponentResult username;
    UrlPatternComponentResult password;
    UrlPatternComponentResult hostname;
    UrlPatternComponentResult port;
    UrlPatternComponentResult pathname;
    UrlPatternComponentResult search;
    UrlPatternComponentResult hash;
};

class UrlPattern {
public:
    // Parses a constructor string with no base URL. std::nullopt when the
    // string or any component fails to parse or compile (the cases where the
    // URLPattern constructor throws), including a relative string.
    [[nodiscard]] static std::optional<UrlPattern> parse(std::string_view constructor_string);
    [[nodiscard]] static std::optional<UrlPattern> parse(std::string_view constructor_string,
                                                         const UrlPatternOptions& options);
    [[nodiscard]] static std::optional<UrlPattern> parse(const UrlPatternInit& init,
                                                         const UrlPatternOptions& options = {});

    [[nodiscard]] bool test(const Url& url) const;
    // False when `url_text` is not a valid absolute URL.
    [[nodiscard]] bool test(std::string_view url_text) const;

    [[nodiscard]] std::optional<UrlPatternResult> exec(const Url& url) const;
    [[nodiscard]] std::optional<UrlPatternResult> exec(std::string_view url_text) const;

    // The component pattern strings after normalization ("*" for wildcard).
    [[nodiscard]] const std::string& protocol() const;
    [[nodiscard]] const std::string& username() const;
    [[nodiscard]] const std::string& password() const;
    [[nodiscard]] const std::string& hostname() const;
    [[nodiscard]] const std::string& port() const;
    [[nodiscard]] const std::string& pathname() const;
    [[nodiscard]] const std::string& search() const;
    [[nodiscard]] const std::string& hash() const;

    // Whether any component holds a custom regular expression group.
    [[nodiscard]] bool has_regexp_groups() const;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

private:
    struct Impl;
    explicit UrlPattern(std::shared_ptr<const Impl> impl);
    // Immutable after compilation, so copies share it.
    std::shared_ptr<const Impl> m_impl;
};

}  // namespace brevix::base
