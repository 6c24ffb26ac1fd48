// Start-up cost of the access tables' patterns and the cost of one origin
// and label check.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "base/glob.hpp"
#include "base/url.hpp"
#include "base/urlpattern.hpp"

namespace {

using brevix::base::Glob;
using brevix::base::UrlPattern;
using brevix::base::UrlPatternOptions;

constexpr UrlPatternOptions kOrigin{.wildcard_empty_path_search_hash = true};
constexpr int kCommands = 115;

// What building the allowed-command table compiles: per command, two origin
// patterns and three window globs.
void BM_CompileAccessTablePatterns(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<UrlPattern> patterns;
        std::vector<Glob> globs;
        patterns.reserve(2 * kCommands);
        globs.reserve(3 * kCommands);
        for (int i = 0; i < kCommands; ++i) {
            patterns.push_back(*UrlPattern::parse("https://meet.brevix.example", kOrigin));
            patterns.push_back(*UrlPattern::parse("http://localhost:3010", kOrigin));
            for (int k = 0; k < 3; ++k)
                globs.push_back(*Glob::compile("main"));
        }
        benchmark::DoNotOptimize(patterns.data());
        benchmark::DoNotOptimize(globs.data());
    }
}
BENCHMARK(BM_CompileAccessTablePatterns)->Unit(benchmark::kMillisecond);

// One remote entry of an access decision: the origin pattern on a parsed
// origin URL, then the window label.
void BM_RemoteEntryDecision(benchmark::State& state) {
    const auto pattern = UrlPattern::parse("http://localhost:3010", kOrigin);
    const auto glob = Glob::compile("main");
    const auto origin = brevix::base::parse_url("http://localhost:3010");
    for (auto _ : state) {
        const bool allowed = pattern->test(*origin) && glob->matches("main");
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(BM_RemoteEntryDecision);

// A refused origin: the other host on the same port.
void BM_RemoteEntryRefused(benchmark::State& state) {
    const auto pattern = UrlPattern::parse("https://meet.brevix.example", kOrigin);
    const auto origin = brevix::base::parse_url("https://meet.brevix.example:8443");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(*origin));
}
BENCHMARK(BM_RemoteEntryRefused);

// A pattern with groups goes through the regular expression engine.
void BM_PathPatternWithGroups(benchmark::State& state) {
    const auto pattern = UrlPattern::parse("https://*.example.com/users/:id(\\d+)/{posts/:post}?");
    const auto url = brevix::base::parse_url("https://api.example.com/users/1234/posts/hello");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(*url));
}
BENCHMARK(BM_PathPatternWithGroups);

}  // namespace
