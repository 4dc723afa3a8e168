// URL parsing and URL pattern matching. The parser runs on two input sets:
// the parsing cases of the WPT URL data (from ../shared, skipped when absent)
// and 10,000 realistic web addresses made from a fixed seed. Where the ada
// parser's amalgamation is present in ../shared/bench/ada, the same sets are
// parsed by ada too, repetitions are interleaved, and the paired ratios
// (ours / ada, CPU time) are printed after the table with their spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/url_pattern.h"

#ifdef TALVION_BENCH_ADA
#include "ada.h"
#endif

namespace {

constexpr const char* DASHBOARD = "https://app.talvion.example/dashboard/overview?tab=alerts#top";
const char* const REMOTE_PATTERNS[] = {
    "http://localhost:8080/*", "https://app.talvion.example/*", "https://www.app.talvion.example/*",
    "http://localhost:8081/*", "https://dev.talvion.example/*",
};

// One parse: the input and its base (none when absent).
struct ParseCase {
  std::string input;
  std::optional<std::string> base;
};

// The parsing cases of the WPT URL data: every object with an "input".
std::vector<ParseCase> load_wpt_cases() {
  std::vector<ParseCase> cases;
  std::ifstream in(TALVION_SHARED_DIR "/testdata/wpt/urltestdata.json");
  if (!in) return cases;
  auto data = nlohmann::json::parse(in, nullptr, false);
  if (!data.is_array()) return cases;
  for (const auto& c : data) {
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
    ParseCase pc{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) pc.base = c["base"].get<std::string>();
    cases.push_back(std::move(pc));
  }
  return cases;
}

constexpr std::uint32_t REALISTIC_SEED = 20240611;
constexpr int REALISTIC_COUNT = 10000;

// Web addresses as people and pages use them: mostly https on a few-label
// domain, some ports, IP addresses and localhost, paths of words, ids and file
// names, query strings and route fragments; a few with upper-case letters,
// encoded or unencoded spaces, dot segments, user info or international names.
std::vector<ParseCase> make_realistic_cases() {
  std::mt19937 rng(REALISTIC_SEED);
  auto roll = [&](unsigned percent) { return rng() % 100 < percent; };
  auto pick = [&](const std::vector<std::string>& list) -> const std::string& {
    return list[rng() % list.size()];
  };
  const std::vector<std::string> subdomains = {"www", "api",  "cdn",  "static",    "app", "docs",
                                               "m",   "shop", "blog", "eu-west-1", "auth"};
  const std::vector<std::string> names = {"example", "talvion",   "news-today", "weather",
                                          "mybank",  "shop24",    "openmaps",   "video-hub",
                                          "search",  "wikipedia", "github",     "status-page"};
  const std::vector<std::string> tlds = {"com", "org", "net", "io", "de", "co.uk", "dev", "app"};
  const std::vector<std::string> words = {"dashboard", "users",  "settings", "v1",      "v2",
                                          "search",    "images", "assets",   "article", "2024",
                                          "products",  "cart",   "docs",     "api",     "en-US",
                                          "reports",   "static", "js",       "css",     "profile"};
  const std::vector<std::string> files = {"index.html", "app.js",     "style.css",   "logo.png",
                                          "data.json",  "report.pdf", "main.min.js", "favicon.ico"};
  const std::vector<std::string> keys = {"q",          "page", "id",  "lang",  "sort",
                                         "utm_source", "ref",  "tab", "limit", "token"};
  const std::vector<std::string> values = {"1",          "42",         "en",       "desc",
                                           "newsletter", "alerts",     "a%2Fb",    "hello+world",
                                           "true",       "2024-06-11", "x7Fq2kLm", "caf%C3%A9"};
  std::vector<ParseCase> cases;
  cases.reserve(REALISTIC_COUNT);
  for (int i = 0; i < REALISTIC_COUNT; ++i) {
    std::string u;
    unsigned s = rng() % 100;
    u += s < 70 ? "https" : s < 95 ? "http" : s < 98 ? "wss" : "ftp";
    u += "://";
    if (roll(1)) u += "user:secret@";
    unsigned h = rng() % 100;
    if (h < 86) {
      std::string host;
      if (roll(60)) host += pick(subdomains) + ".";
      host += pick(names) + "." + pick(tlds);
      if (roll(4)) {
        for (char& c : host) {
          if (roll(30) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        }
      }
      u += host;
    } else if (h < 92) {
      u += "192.168." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
    } else if (h < 97) {
      u += "localhost";
    } else if (h < 98) {
      u += "[2001:db8::" + std::to_string(rng() % 100) + "]";
    } else if (h < 99) {
      u += "xn--mnchen-3ya.de";
    } else {
      u += "b\xC3\xBC"
           "cher.example";
    }
    if (roll(10)) u += ":" + std::to_string(roll(50) ? 8080 : 3000 + rng() % 1000);
    int segments = static_cast<int>(rng() % 6);
    for (int k = 0; k < segments; ++k) {
      u += "/";
      unsigned w = rng() % 100;
      if (w < 70) {
        u += pick(words);
      } else if (w < 85) {
        u += std::to_string(rng() % 100000);
      } else if (w < 95) {
        u += pick(words) + "-" + pick(words);
      } else if (w < 97) {
        u += "my%20file";
      } else if (w < 98) {
        u += "two words";
      } else {
        u += "..";
      }
    }
    unsigned end = rng() % 100;
    if (end < 30) {
      u += "/" + pick(files);
    } else if (end < 50) {
      u += "/";
    }
    if (roll(40)) {
      int params = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < params; ++k) u += (k ? "&" : "?") + pick(keys) + "=" + pick(values);
    }
    if (roll(10))
      u += roll(50) ? "#section-" + std::to_string(rng() % 10) : "#/route/" + pick(words);
    cases.push_back({std::move(u), std::nullopt});
  }
  return cases;
}

const std::vector<ParseCase>& wpt_cases() {
  static const auto cases = load_wpt_cases();
  return cases;
}
const std::vector<ParseCase>& realistic_cases() {
  static const auto cases = make_realistic_cases();
  return cases;
}

// The contenders: a parsed address type and a parse with an optional base.
struct Ours {
  using Url = talvion::url::Url;
  static auto parse(std::string_view input, const Url* base) {
    return talvion::url::parse_url(input, base);
  }
};
#ifdef TALVION_BENCH_ADA
struct Ada {
  using Url = ada::url_aggregator;
  static auto parse(std::string_view input, const Url* base) {
    return ada::parse<ada::url_aggregator>(input, base);
  }
};
#endif

// One contender over a set; bases are parsed beforehand, and a case whose
// base does not parse for both contenders is left out of both runs.
template <typename Parser>
void parse_set(benchmark::State& state, const std::vector<ParseCase>& (*set)()) {
  struct Prepared {
    std::string_view input;
    std::optional<typename Parser::Url> base;
  };
  std::vector<Prepared> prepared;
  for (const ParseCase& c : set()) {
    if (!c.base) {
      prepared.push_back({c.input, std::nullopt});
      continue;
    }
    auto base = Parser::parse(*c.base, nullptr);
    if (base && talvion::url::parse_url(*c.base)) prepared.push_back({c.input, std::move(*base)});
  }
  if (prepared.empty()) {
    state.SkipWithError("no inputs: ../shared/testdata is absent");
    return;
  }
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const Prepared& p : prepared) {
      auto url = Parser::parse(p.input, p.base ? &*p.base : nullptr);
      parsed += url.has_value();
      benchmark::DoNotOptimize(url);
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * prepared.size()));
}

void parse_dashboard_address(benchmark::State& state) {
  for (auto _ : state) {
    auto url = talvion::url::parse_url(DASHBOARD);
    benchmark::DoNotOptimize(url);
  }
}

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

void compile_remote_origin_patterns(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* text : REMOTE_PATTERNS) {
      auto p = talvion::url::parse_url_pattern(text);
      benchmark::DoNotOptimize(p);
    }
  }
}

// Prints the table as usual and keeps each repetition's CPU time per run name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      times_[r.run_name.function_name][r.repetition_index] = r.GetAdjustedCPUTime();
    }
  }

  // Ours / ada for the repetitions both ran: the median and the range.
  void print_ratio(const std::string& ours, const std::string& theirs, const char* label) const {
    auto a = times_.find(ours);
    auto b = times_.find(theirs);
    if (a == times_.end() || b == times_.end()) return;
    std::vector<double> ratios;
    for (const auto& [rep, t] : a->second) {
      auto other = b->second.find(rep);
      if (other != b->second.end() && other->second > 0) ratios.push_back(t / other->second);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    double median = ratios.size() % 2
                        ? ratios[ratios.size() / 2]
                        : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    std::printf("talvion / ada, %s: %.2f (range %.2f-%.2f over %zu paired repetitions)\n", label,
                median, ratios.front(), ratios.back(), ratios.size());
  }

 private:
  std::map<std::string, std::map<std::int64_t, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Without options of its own the run repeats each benchmark 9 times in
  // random order, so that the paired repetitions see the same machine state.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  if (wpt_cases().empty()) {
    std::printf("WPT inputs skipped: ../shared/testdata/wpt/urltestdata.json is absent\n");
  } else {
    benchmark::RegisterBenchmark("parse_wpt/talvion", parse_set<Ours>, wpt_cases)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("parse_realistic/talvion", parse_set<Ours>, realistic_cases)
      ->Unit(benchmark::kMicrosecond);
#ifdef TALVION_BENCH_ADA
  if (!wpt_cases().empty()) {
    benchmark::RegisterBenchmark("parse_wpt/ada", parse_set<Ada>, wpt_cases)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("parse_realistic/ada", parse_set<Ada>, realistic_cases)
      ->Unit(benchmark::kMicrosecond);
#else
  std::printf("ada contender skipped: ../shared/bench/ada is absent at build time\n");
#endif
  benchmark::RegisterBenchmark("parse_dashboard_address", parse_dashboard_address);
  benchmark::RegisterBenchmark("match_remote_origin_patterns", match_remote_origin_patterns);
  benchmark::RegisterBenchmark("compile_remote_origin_patterns", compile_remote_origin_patterns);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("parse_wpt/talvion", "parse_wpt/ada", "WPT parsing inputs");
  reporter.print_ratio("parse_realistic/talvion", "parse_realistic/ada", "realistic addresses");
  benchmark::Shutdown();
  return 0;
}
