// Parses arbitrary bytes as a URL pattern constructor string. A pattern that
// compiles is tested against a few URLs, test() must agree with exec(), and
// its normalized component strings must compile again to themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/urlpattern.hpp"

namespace {

using brevix::base::UrlPattern;
using brevix::base::UrlPatternInit;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
                 input.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

constexpr std::array<std::string_view, 8> kUrls = {
    "https://meet.brevix.example/",
    "http://localhost:3010/src/main.ts?t=1#top",
    "https://user:pass@example.com:8443/a/b/c.png?q=1&r=%20#frag",
    "http://[::1]:8080/",
    "file:///home/user/file.txt",
    "data:text/plain,hello",
    "wss://a.b.example.com/socket",
    "foo://opaque/path/..//x",
};

UrlPatternInit components_of(const UrlPattern& p) {
    return UrlPatternInit{p.protocol(), p.username(), p.password(), p.hostname(),
                          p.port(),     p.pathname(), p.search(),   p.hash()};
}

// The components of the pattern that the given normalized components compile
// to. Reading a dictionary drops one ":" after the protocol, one "?" before
// the search and one "#" before the hash, so each gets one to drop: a hash
// pattern that itself starts with "#" must stay as it is.
UrlPatternInit read_back(std::string_view input, const UrlPatternInit& components) {
    UrlPatternInit given = components;
    *given.protocol += ':';
    given.search = "?" + *given.search;
    given.hash = "#" + *given.hash;
    const auto again = UrlPattern::parse(given);
    if (!again) fail("normalized components do not compile", input, *components.pathname);
    return components_of(*again);
}

bool matches_special_scheme(const std::string& protocol) {
    const auto scheme = UrlPattern::parse(UrlPatternInit{.protocol = protocol});
    if (!scheme) return false;
    for (const std::string_view url :
         {"ftp://h/", "file:///", "http://h/", "https://h/", "ws://h/", "wss://h/"}) {
        if (scheme->test(url)) return true;
    }
    return false;
}

void check(std::string_view input, bool widen) {
    const auto pattern = UrlPattern::parse(input, {.wildcard_empty_path_search_hash = widen});
    if (!pattern) return;
    for (const std::string_view url : kUrls) {
        if (pattern->test(url) != pattern->exec(url).has_value()) fail("test and exec disagree", input, url);
    }
    // Fixed text of only tabs and newlines canonicalizes to nothing, and the
    // pattern string written for it then joins the parts around it: "*\n*?"
    // becomes "**?", which no longer compiles. The standard's writer does the
    // same, so such patterns are not held to reading back.
    if (input.find_first_of("\t\n\r") != std::string_view::npos) return;
    const UrlPatternInit components = components_of(*pattern);
    const UrlPatternInit twice = read_back(input, components);
    // An opaque pathname (that of a scheme that is not special) is cut at "?"
    // or "#" when canonicalized, as the URL standard's opaque-path state does
    // even for a path alone: fixed text from there on comes out empty, and
    // the "{}?" written for it reads back as nothing. Such a pattern must read
    // back unchanged from its second writing on.
    const bool cut =
        !matches_special_scheme(*components.protocol) && input.find_first_of("?#") != std::string_view::npos;
    const UrlPatternInit& first = cut ? twice : components;
    const UrlPatternInit second = cut ? read_back(input, twice) : twice;
    // Not the port: the default port is dropped before canonicalization, so
    // "https://h:0443" keeps "443", which compiles again to "".
    for (const auto member : {&UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
                              &UrlPatternInit::hostname, &UrlPatternInit::pathname, &UrlPatternInit::search,
                              &UrlPatternInit::hash}) {
        if (first.*member != second.*member) fail("normalization is not stable", input, *(second.*member));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check(input, false);
    check(input, true);
    return 0;
}
