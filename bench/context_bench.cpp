// Building the whole application context, and one admission check for the
// dashboard's address (admitted) and for a foreign origin (refused): with the
// address parsed for the call, as the platform does once per call, and the
// check alone on an address parsed before.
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

const talvion::platform::AccessAuthority& authority() {
  static const auto context = build_shell_context(compiled_embedded_pages());
  return *context.access_authority;
}

constexpr const char* KEY = "plugin:window|set_content_protected";

void admit(benchmark::State& state, const std::string& address) {
  for (auto _ : state) {
    auto parsed = talvion::url::parse_url(address);
    auto result = authority().admit(KEY, "main", "main",
                                    talvion::platform::call_origin(parsed ? &*parsed : nullptr));
    benchmark::DoNotOptimize(result);
  }
}

void admit_parsed(benchmark::State& state, const std::string& address) {
  const auto parsed = *talvion::url::parse_url(address);
  for (auto _ : state) {
    auto result = authority().admit(KEY, "main", "main", talvion::platform::call_origin(&parsed));
    benchmark::DoNotOptimize(result);
  }
}

const std::string DASHBOARD = "https://" + std::string(compiled_settings().web_host) + "/dashboard";
const std::string FOREIGN = "https://elsewhere.example/dashboard";
BENCHMARK_CAPTURE(admit, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit, foreign_refused, FOREIGN);
BENCHMARK_CAPTURE(admit_parsed, dashboard_admitted, DASHBOARD);
BENCHMARK_CAPTURE(admit_parsed, foreign_refused, FOREIGN);

}  // namespace

BENCHMARK_MAIN();
