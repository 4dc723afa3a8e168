// Building the whole application context, and one admission check for the
// dashboard's address (admitted) and for a foreign origin (refused).
#include <benchmark/benchmark.h>

#include <string>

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

void admit(benchmark::State& state, const std::string& address) {
  static const auto context = build_shell_context(compiled_embedded_pages());
  const auto& authority = *context.access_authority;
  for (auto _ : state) {
    auto result =
        authority.admit("plugin:window|set_content_protected", "main", "main", {false, address});
    benchmark::DoNotOptimize(result);
  }
}

const std::string DASHBOARD = "https://" + std::string(compiled_settings().web_host) + "/dashboard";
BENCHMARK_CAPTURE(admit, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit, foreign_refused, std::string("https://elsewhere.example/dashboard"));

}  // namespace

BENCHMARK_MAIN();
