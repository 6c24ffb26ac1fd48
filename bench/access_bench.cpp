#include <benchmark/benchmark.h>

#include "base/url.hpp"
#include "context/access_authority.hpp"

namespace brevix::context {
namespace {

// One decision as the bridge takes it per page command: the local test, the
// table lookup and the entry scan, with the copies of the matching entries.
void BM_AccessDecision(benchmark::State& state, std::string_view command, std::string_view origin_text) {
    const AccessAuthority authority{build_access_control_tables()};
    const std::optional<base::Url> origin = base::parse_url(origin_text);
    if (!origin) {
        state.SkipWithError("origin does not parse");
        return;
    }
    for (auto _ : state) {
        AccessDecision decision = authority.decide(command, "main", "main", *origin);
        benchmark::DoNotOptimize(decision);
    }
}
BENCHMARK_CAPTURE(BM_AccessDecision, front_end_allowed, "plugin:window|title",
                  "https://meet.brevix.example/");
BENCHMARK_CAPTURE(BM_AccessDecision, development_allowed, "plugin:window|title", "http://localhost:3010/");
BENCHMARK_CAPTURE(BM_AccessDecision, unlisted_refused, "plugin:window|title", "https://unlisted.example/");
BENCHMARK_CAPTURE(BM_AccessDecision, own_command, "stream_start", "https://meet.brevix.example/");

// The whole tables: 397 permissions, 115 commands with 345 glob and 230 URL
// pattern compilations, and the command scopes.
void BM_BuildAccessControlTables(benchmark::State& state) {
    for (auto _ : state) {
        AccessControlTables tables = build_access_control_tables();
        benchmark::DoNotOptimize(tables);
    }
}
BENCHMARK(BM_BuildAccessControlTables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevix::context
