// Building the whole application context, and one admission check for the
// dashboard's address (admitted) and for a foreign origin (refused): with the
// address as text (found in the authority's cache after the first call), with
// it already parsed, and with more distinct addresses than the cache keeps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/shell_context.h"

namespace {

using talvion::context::build_shell_context;
using talvion::context::compiled_embedded_pages;
using talvion::context::compiled_settings;

void build_context(benchmark::State& state) {
  for (auto _ : state) {
    auto context = build_shell_context(compiled_embedded_pages());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(build_context)->Unit(benchmark::kMillisecond);

const talvion::platform::AccessAuthority& authority() {
  static const auto context = build_shell_context(compiled_embedded_pages());
  return *context.access_authority;
}

constexpr const char* KEY = "plugin:window|set_content_protected";

void admit(benchmark::State& state, const std::string& address) {
  for (auto _ : state) {
    auto result = authority().admit(KEY, "main", "main", {false, address});
    benchmark::DoNotOptimize(result);
  }
}

void admit_parsed(benchmark::State& state, const std::string& address) {
  const auto parsed = *talvion::url::parse_url(address);
  for (auto _ : state) {
    auto result = authority().admit(KEY, "main", "main", {false, address, &parsed});
    benchmark::DoNotOptimize(result);
  }
}

// Each call from another page than the last 32: every check parses.
void admit_uncached(benchmark::State& state, const std::string& address) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 32; ++i) addresses.push_back(address + "/" + std::to_string(i));
  std::size_t next = 0;
  for (auto _ : state) {
    auto result = authority().admit(KEY, "main", "main", {false, addresses[next]});
    next = (next + 1) % addresses.size();
    benchmark::DoNotOptimize(result);
  }
}

const std::string DASHBOARD = "https://" + std::string(compiled_settings().web_host) + "/dashboard";
const std::string FOREIGN = "https://elsewhere.example/dashboard";
BENCHMARK_CAPTURE(admit, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit, foreign_refused, FOREIGN);
BENCHMARK_CAPTURE(admit_parsed, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit_parsed, foreign_refused, FOREIGN);
BENCHMARK_CAPTURE(admit_uncached, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit_uncached, foreign_refused, FOREIGN);

}  // namespace

BENCHMARK_MAIN();
