// Runs a URL pattern conformance data file: the cases whose pattern is a
// constructor string or a component record without a base URL, checking the
// compiled component patterns, test() and the exec() groups.
// Usage: url_pattern_wpt_runner [data file].
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url_pattern.h"
#include "wpt_json.h"

namespace {

using nlohmann::json;
using namespace talvion::url;

// The default data file; main replaces it with the first argument left after the gtest flags.
std::string g_data_path = TALVION_SHARED_DIR "/testdata/wpt/urlpatterntestdata.json";

// The index order here is shared by field(), pattern_text() and component(); all four lists must
// stay in step.
const char* const COMPONENTS[] = {"protocol", "username", "password", "hostname",
                                  "port",     "pathname", "search",   "hash"};

// Unknown keys give null, which to_init skips, so extra fields in a record are ignored.
std::optional<std::string>* field(UrlPatternInit& init, std::string_view name) {
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                          &init.hostname, &init.port,     &init.pathname,
                                          &init.search,   &init.hash};
  for (int i = 0; i < 8; ++i) {
    if (name == COMPONENTS[i]) return fields[i];
  }
  return nullptr;
}

const std::string& pattern_text(const UrlPattern& p, int i) {
  using Getter = const std::string& (UrlPattern::*)() const;
  static constexpr Getter getters[] = {
      &UrlPattern::protocol, &UrlPattern::username, &UrlPattern::password, &UrlPattern::hostname,
      &UrlPattern::port,     &UrlPattern::pathname, &UrlPattern::search,   &UrlPattern::hash};
  return (p.*getters[i])();
}

const UrlPatternComponentResult& component(const UrlPatternResult& r, int i) {
  const UrlPatternComponentResult* all[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                            &r.port,     &r.pathname, &r.search,   &r.hash};
  return *all[i];
}

// A record of components; false when it names a base URL (not supported).
bool to_init(const json& j, UrlPatternInit& init) {
  // A "baseURL" key anywhere rejects the whole record, even after other keys were copied; the
  // caller then skips the case.
  for (auto& [key, value] : j.items()) {
    if (key == "baseURL") return false;
    // A non-text value reaches a browser's pattern as its text form.
    if (auto* f = field(init, key))
      *f = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return true;
}

enum class Outcome { Pass, Fail, Skip };

// Compiles the case's pattern, checks the expected pattern error or component texts, then runs the
// inputs; mismatches accumulate in why, so one case can report several.
Outcome run_case(const json& c, std::string& why) {
  const json& args = c["pattern"];
  bool ignore_case = false;
  // Among the later arguments, a string is a base URL and skips the case; an object carries
  // options, and the last ignoreCase found wins.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].is_string()) return Outcome::Skip;  // a base URL
    if (args[i].is_object()) ignore_case = args[i].value("ignoreCase", false);
  }
  std::expected<std::shared_ptr<const UrlPattern>, std::string> pattern =
      std::unexpected(std::string("no pattern"));
  // No arguments compile an empty record, where every component is the wildcard.
  if (args.empty()) {
    pattern = compile_url_pattern({}, ignore_case);
  } else if (args[0].is_string()) {
    auto init = parse_url_pattern_constructor_string(args[0].get<std::string>());
    if (!init) {
      pattern = std::unexpected(init.error());
    } else if (!init->protocol) {
      // A constructor string with no protocol is relative; without a base it counts as a pattern
      // error.
      pattern = std::unexpected(std::string("needs a base URL"));
    } else {
      pattern = compile_url_pattern(*init, ignore_case);
    }
  } else {
    UrlPatternInit init;
    if (!to_init(args[0], init)) return Outcome::Skip;
    pattern = compile_url_pattern(init, ignore_case);
  }
  const json expected_obj = c.value("expected_obj", json());
  // An expected pattern error passes only when compiling failed.
  if (expected_obj == "error") {
    if (pattern) {
      why = "expected a pattern error";
      return Outcome::Fail;
    }
    return Outcome::Pass;
  }
  if (!pattern) {
    // A compile failure still passes when the case expects the match itself to error.
    if (c.value("expected_match", json()) == "error") return Outcome::Pass;
    why = "pattern error: " + pattern.error();
    return Outcome::Fail;
  }
  const UrlPattern& p = **pattern;
  // A component's text is checked when expected_obj lists it, or, for a record argument, against
  // "*" when the record omits it; otherwise it is left unchecked.
  for (int i = 0; i < 8; ++i) {
    std::string want;
    if (expected_obj.is_object() && expected_obj.contains(COMPONENTS[i])) {
      want = expected_obj[COMPONENTS[i]].get<std::string>();
    } else if (!args.empty() && args[0].is_object() && !args[0].contains(COMPONENTS[i])) {
      want = "*";
    } else {
      continue;
    }
    if (pattern_text(p, i) != want) {
      why += std::string(COMPONENTS[i]) + " pattern: got \"" + pattern_text(p, i) + "\" want \"" +
             want + "\"; ";
    }
  }
  // With no inputs, only the pattern texts decide the outcome.
  if (!c.contains("inputs")) return why.empty() ? Outcome::Pass : Outcome::Fail;

  const json& inputs = c["inputs"];
  std::optional<UrlPatternResult> result;
  if (inputs.empty()) {
    result = p.exec(UrlPatternInit{});
  } else if (inputs[0].is_string()) {
    std::optional<Url> base;
    bool base_ok = true;
    // A second string is the base; a base that fails to parse, like an input that fails, leaves
    // result empty, so the case reads as no match.
    if (inputs.size() > 1) {
      auto b = parse_url(inputs[1].get<std::string>());
      if (b) {
        base = *b;
      } else {
        base_ok = false;
      }
    }
    auto u = parse_url(inputs[0].get<std::string>(), base ? &*base : nullptr);
    if (base_ok && u) {
      result = p.exec(*u);
      // test() is compared with exec() only for address inputs.
      if (p.test(*u) != result.has_value()) why += "test() and exec() disagree; ";
    }
  } else {
    // A record followed by another argument would be matched against a base URL, which this runner
    // skips.
    if (inputs.size() > 1) return Outcome::Skip;  // a record with a base URL argument
    UrlPatternInit init;
    if (!to_init(inputs[0], init)) return Outcome::Skip;
    result = p.exec(init);
  }
  const json expected = c.value("expected_match", json());
  if (!expected.is_object()) {
    // No match, or an error, which the matcher reports as no match.
    if (result) why += "expected no match; ";
    return why.empty() ? Outcome::Pass : Outcome::Fail;
  }
  if (!result) {
    why += "expected a match; ";
    return Outcome::Fail;
  }
  // A component omitted from expected_match defaults to empty input with group "0" = "", unless
  // this list names it, in which case its groups must be empty.
  json empty_components = c.value("exactly_empty_components", json::array());
  for (int i = 0; i < 8; ++i) {
    json want;
    if (expected.contains(COMPONENTS[i])) {
      want = expected[COMPONENTS[i]];
    } else {
      want = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      for (const json& e : empty_components) exactly_empty |= e == COMPONENTS[i];
      if (!exactly_empty) want["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& got = component(*result, i);
    if (want["input"].get<std::string>() != got.input) {
      why += std::string(COMPONENTS[i]) + " input: got \"" + got.input + "\"; ";
    }
    json got_groups = json::object();
    for (const auto& [name, value] : got.groups) {
      // An optional group that took nothing arrives as nullopt and is compared as JSON null.
      got_groups[name] = value ? json(*value) : json();
    }
    if (got_groups != want["groups"]) {
      why += std::string(COMPONENTS[i]) + " groups: got " + got_groups.dump() + "; ";
    }
  }
  return why.empty() ? Outcome::Pass : Outcome::Fail;
}

TEST(UrlPatternConformance, EveryCaseWithoutBaseUrlPasses) {
  std::ifstream in(g_data_path, std::ios::binary);
  if (!in) GTEST_SKIP() << "conformance data " << g_data_path << " is absent";
  json cases = read_wpt_json(in);
  ASSERT_TRUE(cases.is_array()) << g_data_path << " is not a JSON array";
  int passed = 0, failed = 0, skipped = 0;
  for (const json& c : cases) {
    // Entries that are not objects or lack a pattern are counted in no tally.
    if (!c.is_object() || !c.contains("pattern")) continue;
    std::string why;
    switch (run_case(c, why)) {
      case Outcome::Pass:
        ++passed;
        break;
      case Outcome::Skip:
        ++skipped;
        break;
      case Outcome::Fail:
        ++failed;
        ADD_FAILURE() << c.dump() << "\n  " << why;
        break;
    }
  }
  // Every skip comes from a base URL, as the label says.
  std::cout << g_data_path << ": " << passed << " passed, " << failed << " failed, " << skipped
            << " skipped (base URL)\n";
}

}  // namespace

int main(int argc, char** argv) {
  // InitGoogleTest strips gtest's own flags first, so argv[1] is the first remaining argument.
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_data_path = argv[1];
  return RUN_ALL_TESTS();
}
