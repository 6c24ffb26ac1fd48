// Parses arbitrary bytes as a URL, alone and against a few bases, and checks
// that every serialization reads back to itself; the form-urlencoded parser
// and serializer get the same round trip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace {

using brevix::base::Url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& first,
                       const std::string& second) {
    std::fprintf(stderr, "%s\ninput: %.*s\nfirst: %s\nsecond: %s\n", what, static_cast<int>(input.size()),
                 input.data(), first.c_str(), second.c_str());
    std::abort();
}

void check_round_trip(std::string_view input, const Url& url) {
    const std::string href = url.href();
    const auto again = brevix::base::parse_url(href);
    if (!again) {
        fail("serialization does not parse", input, href, "");
    }
    if (again->href() != href) {
        fail("serialization is not idempotent", input, href, again->href());
    }
    if (*again != url) {
        fail("serialization reads back as a different record", input, href, again->href());
    }
    (void)url.origin();
    (void)url.host_and_port();
    if (url.href(true).size() > href.size()) {
        fail("href without fragment is longer", input, href, url.href(true));
    }
}

const Url& base(int which) {
    static const Url bases[] = {
        *brevix::base::parse_url("http://user:pass@example.com:8080/a/b/c?q=1#frag"),
        *brevix::base::parse_url("file:///C:/dir/file.txt"),
        *brevix::base::parse_url("sc://host/p/q?x"),
        *brevix::base::parse_url("data:text/plain,opaque"),
    };
    return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto url = brevix::base::parse_url(input)) {
        check_round_trip(input, *url);
    }
    for (int which = 0; which < 4; ++which) {
        if (const auto url = brevix::base::parse_url(input, &base(which))) {
            check_round_trip(input, *url);
        }
    }

    // The setters' entry points, run the way the URL API runs them.
    if (const auto url = brevix::base::parse_url(input.substr(0, size / 2), &base(0))) {
        using brevix::base::UrlState;
        const std::string_view value = input.substr(size / 2);
        for (const UrlState state :
             {UrlState::SchemeStart, UrlState::Host, UrlState::Hostname, UrlState::Port, UrlState::PathStart,
              UrlState::Query, UrlState::Fragment}) {
            Url copy = *url;
            if (state == UrlState::PathStart) {
                if (copy.has_opaque_path) {
                    continue;
                }
                copy.path.clear();
            } else if (state == UrlState::Query) {
                copy.query.emplace();
            } else if (state == UrlState::Fragment) {
                copy.fragment.emplace();
            } else if ((state == UrlState::Host || state == UrlState::Hostname) && copy.has_opaque_path) {
                continue;
            } else if (state == UrlState::Port &&
                       (!copy.host || copy.host->empty() || copy.scheme == "file")) {
                continue;
            }
            std::string with_colon;
            std::string_view text = value;
            if (state == UrlState::SchemeStart) {
                with_colon = std::string(value) + ":";
                text = with_colon;
            }
            if (brevix::base::parse_url_with_override(text, copy, state)) {
                check_round_trip(input, copy);
            }
        }
    }

    const auto pairs = brevix::base::parse_form_urlencoded(input);
    const std::string form = brevix::base::serialize_form_urlencoded(pairs);
    if (brevix::base::parse_form_urlencoded(form) != pairs) {
        fail("form pairs do not survive serialization", input, form, "");
    }
    return 0;
}
