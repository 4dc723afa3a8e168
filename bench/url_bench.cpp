// Parsing a typical dashboard address, and testing it against the five
// remote-origin patterns of the access rules.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/url_pattern.h"

namespace {

constexpr const char* DASHBOARD = "https://app.talvion.example/dashboard/overview?tab=alerts#top";
const char* const REMOTE_PATTERNS[] = {
    "http://localhost:8080/*", "https://app.talvion.example/*", "https://www.app.talvion.example/*",
    "http://localhost:8081/*", "https://dev.talvion.example/*",
};

void parse_dashboard_address(benchmark::State& state) {
  for (auto _ : state) {
    auto url = talvion::url::parse_url(DASHBOARD);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(parse_dashboard_address);

void match_remote_origin_patterns(benchmark::State& state) {
  std::vector<std::shared_ptr<const talvion::url::UrlPattern>> patterns;
  for (const char* text : REMOTE_PATTERNS)
    patterns.push_back(*talvion::url::parse_url_pattern(text));
  // The dashboard's own origin is the second grant; a refused address tries all five.
  auto admitted = *talvion::url::parse_url(DASHBOARD);
  auto refused = *talvion::url::parse_url("https://other.example/dashboard");
  for (auto _ : state) {
    int hits = 0;
    for (const auto& p : patterns) hits += p->test(admitted);
    for (const auto& p : patterns) hits += p->test(refused);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(match_remote_origin_patterns);

void compile_remote_origin_patterns(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* text : REMOTE_PATTERNS) {
      auto p = talvion::url::parse_url_pattern(text);
      benchmark::DoNotOptimize(p);
    }
  }
}
BENCHMARK(compile_remote_origin_patterns);

}  // namespace

BENCHMARK_MAIN();
