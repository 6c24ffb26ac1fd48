#include <benchmark/benchmark.h>

#include <string_view>

#include "base/url.hpp"

namespace brevix::base {
namespace {

void BM_ParseUrl(benchmark::State& state, std::string_view input) {
    for (auto _ : state) {
        auto url = parse_url(input);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK_CAPTURE(BM_ParseUrl, origin, std::string_view("https://meet.brevix.example/"));
BENCHMARK_CAPTURE(BM_ParseUrl, typical,
                  std::string_view("https://meet.brevix.example:8443/rooms/a1b2c3/join?lang=en&x=%20y#top"));
BENCHMARK_CAPTURE(
    BM_ParseUrl, dot_segments_and_escapes,
    std::string_view("http://user:p%40ss@EXAMPLE.com/a/./b/../c d/%2e%2E/\xc3\xa9?q='1'#\"f\""));
BENCHMARK_CAPTURE(BM_ParseUrl, ipv6, std::string_view("http://[2001:db8:0:0:1:0:0:1]:8080/"));
BENCHMARK_CAPTURE(BM_ParseUrl, file,
                  std::string_view("file:///C:/Users/someone/AppData/Local/brevix/app.log"));

void BM_ParseRelative(benchmark::State& state) {
    const auto base = parse_url("https://meet.brevix.example/rooms/a1b2c3/join?lang=en");
    for (auto _ : state) {
        auto url = parse_url("../../assets/app.js?v=3", &*base);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ParseRelative);

void BM_Href(benchmark::State& state) {
    const auto url = parse_url("https://meet.brevix.example:8443/rooms/a1b2c3/join?lang=en#top");
    for (auto _ : state) {
        auto href = url->href();
        benchmark::DoNotOptimize(href);
    }
}
BENCHMARK(BM_Href);

void BM_ParseForm(benchmark::State& state) {
    constexpr std::string_view kInput =
        "a=1&name=J%C3%BCrgen+M%C3%BCller&redirect=https%3A%2F%2Fexample.com%2F&empty=";
    for (auto _ : state) {
        auto pairs = parse_form_urlencoded(kInput);
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_ParseForm);

}  // namespace
}  // namespace brevix::base
