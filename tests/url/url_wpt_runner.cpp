// Runs a URL conformance data file: parser cases ({input, base, href, ...} or
// {..., failure}) and host cases ({input, output}).
// Usage: url_wpt_runner [data file [known failures file]]. The known failures
// file maps a data file's name to the inputs that cannot pass here, each with
// the key of its reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"
#include "wpt_json.h"

namespace {

using nlohmann::json;
using talvion::url::parse_url;
using talvion::url::Url;

// Default data file; main replaces it with the first argument left after Google Test removes its
// own flags.
std::string g_data_path = TALVION_SHARED_DIR "/testdata/wpt/urltestdata.json";
std::string g_known_path = TALVION_URL_TESTS_DIR "/wpt_known_failures.json";

// An absent port gives an empty text, so a case whose port is "" matches a URL without a port.
std::string js_port(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }
std::string js_search(const Url& u) {
  auto q = u.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string js_hash(const Url& u) {
  auto f = u.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string js_host(const Url& u) {
  std::string h(u.host());
  // The port is appended only when present, e.g. host "a.test" with port 8080 gives "a.test:8080".
  if (u.port()) h += ":" + js_port(u);
  return h;
}

// Marks a case that was not run; it cannot clash with a pass (empty text) or a difference, which
// always starts with a key or a message.
const std::string SKIPPED = "skipped";

std::string describe(const json& c) {
  std::string d = c.dump();
  // Cases longer than 300 characters are cut to their first 300 plus "...", keeping failure
  // messages short.
  return d.size() > 300 ? d.substr(0, 300) + "..." : d;
}

// Checks one parser case; returns an empty text or what differs.
std::string run_parser_case(const json& c) {
  std::string input = c["input"].get<std::string>();
  std::optional<Url> base;
  if (c.contains("base") && c["base"].is_string()) {
    auto b = parse_url(c["base"].get<std::string>());
    // When the base itself does not parse, a case that expects failure counts as passing.
    if (!b) return c.value("failure", false) ? "" : "base does not parse";
    base = *b;
  }
  auto u = parse_url(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    return u ? "expected failure, got " + std::string(u->href()) : "";
  }
  if (!u) return "failed with " + std::string(u.error().debug_form());
  std::string diff;
  auto check = [&](const char* key, const std::string& actual) {
    // Only keys the case contains are compared, and every difference is gathered into one text
    // rather than stopping at the first.
    if (c.contains(key) && c[key].get<std::string>() != actual) {
      diff += std::string(key) + ": got \"" + actual + "\" want \"" + c[key].get<std::string>() +
              "\"; ";
    }
  };
  check("href", std::string(u->href()));
  check("origin", u->origin());
  check("protocol", std::string(u->scheme()) + ":");
  check("username", std::string(u->username()));
  check("password", std::string(u->password()));
  check("host", js_host(*u));
  check("hostname", std::string(u->host()));
  check("port", js_port(*u));
  check("pathname", std::string(u->path()));
  check("search", js_search(*u));
  check("hash", js_hash(*u));
  return diff;
}

// A host case: "https://" + input + "/x" has the output as its host, or fails.
std::string run_host_case(const json& c) {
  // The empty input cannot be put into an address this way.
  if (c["input"].get<std::string>().empty()) return SKIPPED;
  // The input becomes the authority of an https address, so it is parsed as a host.
  auto u = parse_url("https://" + c["input"].get<std::string>() + "/x");
  if (c["output"].is_null()) return u ? "expected failure, got " + std::string(u->href()) : "";
  if (!u) return "failed with " + std::string(u.error().debug_form());
  std::string want = c["output"].get<std::string>();
  if (u->host() != want)
    return "host: got \"" + std::string(u->host()) + "\" want \"" + want + "\"";
  // A path other than "/x" means part of the input was read as path rather than host.
  if (u->path() != "/x") return "path: got \"" + std::string(u->path()) + "\"";
  return "";
}

TEST(UrlConformance, EveryCasePasses) {
  std::ifstream in(g_data_path, std::ios::binary);
  if (!in) GTEST_SKIP() << "conformance data " << g_data_path << " is absent";
  json cases = read_wpt_json(in);
  ASSERT_TRUE(cases.is_array()) << g_data_path << " is not a JSON array";
  json known = json::object();
  if (std::ifstream k(g_known_path, std::ios::binary); k) {
    // Parsing without exceptions means a malformed known failures file yields a discarded value,
    // which fails is_object and leaves no known failures.
    json all = json::parse(k, nullptr, false);
    // Without any '/', find_last_of gives npos, npos + 1 wraps to 0, and the whole path is the
    // name.
    std::string name = g_data_path.substr(g_data_path.find_last_of('/') + 1);
    if (all.is_object() && all.contains(name)) known = all[name];
  }
  int passed = 0;
  int failed = 0;
  int known_failed = 0;
  int skipped = 0;
  for (const json& c : cases) {
    // Non-object entries are the data file's comment strings.
    if (!c.is_object()) continue;  // comments
    std::string diff = c.contains("output") ? run_host_case(c) : run_parser_case(c);
    bool is_known = known.contains(c["input"].get<std::string>());
    if (diff == SKIPPED) {
      ++skipped;
    } else if (diff.empty()) {
      ++passed;
      // A listed input that now passes is only reported, so it never fails the test.
      if (is_known) std::cout << "known failure now passes: " << describe(c) << "\n";
    } else if (is_known) {
      // A listed input that fails is counted but adds no test failure.
      ++known_failed;
    } else {
      ++failed;
      ADD_FAILURE() << describe(c) << "\n  " << diff;
    }
  }
  std::cout << g_data_path << ": " << passed << " passed, " << failed << " failed, " << known_failed
            << " known failures, " << skipped << " skipped\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_data_path = argv[1];
  if (argc > 2) g_known_path = argv[2];
  return RUN_ALL_TESTS();
}
