// URL patterns as the access rules use them: the shell's adjustments, the
// remote-origin grants, failures, and long or hostile addresses.
#include "url/url_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "url/match_budget.h"

namespace talvion::url {
namespace {

// Returns null when parsing fails, after recording a non-fatal failure that carries the error
// text, so callers can ASSERT on the pointer.
std::shared_ptr<const UrlPattern> compile(std::string_view text) {
  auto p = parse_url_pattern(text);
  EXPECT_TRUE(p) << text << ": " << p.error();
  return p ? *p : nullptr;
}

// An address that fails to parse counts as not admitted rather than failing the test; otherwise
// the answer is the pattern's test().
bool admits(const UrlPattern& pattern, std::string_view address) {
  auto u = parse_url(address);
  return u && pattern.test(*u);
}

TEST(ParseUrlPattern, ShellAdjustments) {
  struct Case {
    std::string_view text, port, pathname, search, hash;
  };
  // Per row: a missing or bare "/" path compiles to pathname "*"; an empty "?" or "#" leaves
  // search and hash as "*"; https's default port 443 compiles to an empty port, while 8080 is
  // kept.
  const Case cases[] = {
      {"https://app.example", "", "*", "*", "*"},
      {"https://app.example/", "", "*", "*", "*"},
      {"https://app.example/*", "", "/*", "*", "*"},
      {"https://app.example/x?#", "", "/x", "*", "*"},
      {"https://app.example/x?a=1#top", "", "/x", "a=1", "top"},
      {"http://localhost:8080/*", "8080", "/*", "*", "*"},
      {"https://app.example:443/*", "", "/*", "*", "*"},
  };
  for (const Case& c : cases) {
    auto p = compile(c.text);
    ASSERT_TRUE(p);
    // source() returns the text exactly as given, even when its components were adjusted.
    EXPECT_EQ(p->source(), c.text);
    EXPECT_EQ(p->port(), c.port) << c.text;
    EXPECT_EQ(p->pathname(), c.pathname) << c.text;
    EXPECT_EQ(p->search(), c.search) << c.text;
    EXPECT_EQ(p->hash(), c.hash) << c.text;
    // No row names user info, so every compiled username stays the wildcard.
    EXPECT_EQ(p->username(), "*") << c.text;
  }
}

TEST(ParseUrlPattern, RemoteOriginGrants) {
  auto loopback = compile("http://localhost:8080/*");
  auto maker = compile("https://app.example/*");
  auto www = compile("https://www.app.example/*");
  ASSERT_TRUE(loopback && maker && www);
  struct Case {
    std::string_view address;
    bool loopback, maker, www;
  };
  // Per row: hosts match whole, so subdomains, suffixes and prefixes are refused; an uppercase
  // host and an explicit 443 are normalised by the URL parser before matching; user info never
  // blocks a grant; and the loopback grant needs the name, scheme and port exactly.
  const Case cases[] = {
      {"https://app.example/", false, true, false},
      {"https://app.example/dashboard/a?b=c#d", false, true, false},
      {"https://APP.example:443/x", false, true, false},
      {"https://user:pw@app.example/", false, true, false},
      {"http://app.example/", false, false, false},
      {"https://app.example:8443/", false, false, false},
      {"https://www.app.example/x", false, false, true},
      {"https://eu.app.example/", false, false, false},
      {"https://app.example.evil.example/", false, false, false},
      {"https://evilapp.example/", false, false, false},
      {"http://localhost:8080/", true, false, false},
      {"http://localhost:8080/deep/path?q", true, false, false},
      {"http://localhost:8081/", false, false, false},
      {"https://localhost:8080/", false, false, false},
      {"http://127.0.0.1:8080/", false, false, false},
      {"http://localhost/", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admits(*loopback, c.address), c.loopback) << c.address;
    EXPECT_EQ(admits(*maker, c.address), c.maker) << c.address;
    EXPECT_EQ(admits(*www, c.address), c.www) << c.address;
  }
}

TEST(ParseUrlPattern, CaseSensitiveAndGroups) {
  // Pathname matching is case-sensitive: "/docs/..." fails against "/Docs/...".
  auto p = compile("https://app.example/Docs/:page/*");
  ASSERT_TRUE(p);
  EXPECT_TRUE(admits(*p, "https://app.example/Docs/intro/x"));
  EXPECT_FALSE(admits(*p, "https://app.example/docs/intro/x"));
  auto u = parse_url("https://app.example/Docs/intro/a/b");
  ASSERT_TRUE(u);
  auto r = p->exec(*u);
  ASSERT_TRUE(r);
  // The named group takes one segment, "intro"; the trailing wildcard is the unnamed group "0" and
  // takes the rest, slashes included, "a/b".
  EXPECT_EQ(r->pathname.groups.at("page"), "intro");
  EXPECT_EQ(r->pathname.groups.at("0"), "a/b");

  // The pattern text is ":id(\d+)", a regular-expression group; "4x" fails because the whole
  // segment must be digits.
  auto digits = compile("https://app.example/item/:id(\\d+)");
  ASSERT_TRUE(digits);
  EXPECT_TRUE(digits->has_regexp_groups());
  EXPECT_TRUE(admits(*digits, "https://app.example/item/42"));
  EXPECT_FALSE(admits(*digits, "https://app.example/item/4x"));
}

TEST(ParseUrlPattern, Failures) {
  struct Case {
    std::string_view text, says;
  };
  // Per row: empty text has no scheme; "(a(b))" nests a capturing group; "x\\" ends in a lone
  // backslash; 99999 is above the port range.
  const Case cases[] = {
      {"/dashboard/*", "no scheme"},
      {"", "no scheme"},
      {"https://app.example/:a/:a", "duplicate group name 'a'"},
      {"https://app.example/(a", "not closed"},
      {"https://app.example/(a(b))", "capturing group"},
      {"https://app.example/(\\m)", "invalid regular expression"},
      {"https://app.example/(a[)", "invalid regular expression"},
      {"https://app.example/x\\", "backslash"},
      {"https://exa mple/*", "invalid hostname"},
      {"https://app.example:99999/*", "invalid port"},
  };
  for (const Case& c : cases) {
    auto p = parse_url_pattern(c.text);
    ASSERT_FALSE(p) << c.text;
    // Every message must hold both the row's phrase and the shared "invalid URL pattern" prefix.
    EXPECT_NE(p.error().find(c.says), std::string::npos) << c.text << ": " << p.error();
    EXPECT_NE(p.error().find("invalid URL pattern"), std::string::npos) << p.error();
  }
}

// test() takes the quick matchers (a comparison for literal and
// literal-then-wildcard components, the byte program otherwise); exec()
// always runs the regular expressions. The two must agree everywhere.
TEST(ParseUrlPattern, QuickMatchersAgreeWithTheRegularExpressions) {
  // Literal, literal-then-wildcard, mid-path wildcard, optional and braced groups, so that each
  // kind of quick matcher meets every address.
  const char* const patterns[] = {
      "http://localhost:8080/*",    "https://app.example/*",     "https://*.app.example/*",
      "https://app.example/docs/*", "https://app.example/docs",  "https://app.example:*/*",
      "*://app.example/*",          "https://app.example/a/*/b", "https://app.example/:p?",
      "https://app.example/*?x=*",  "https://app.example/*#top", "https://{www.}?app.example/*",
  };
  // Near misses of the patterns: wrong port or scheme, other case, a host suffix, doubled slashes,
  // another query or fragment.
  const char* const addresses[] = {
      "http://localhost:8080/",       "http://localhost:8080/index.html?x#y",
      "http://localhost:8081/",       "http://LOCALHOST:8080/a",
      "https://app.example",          "https://app.example/docs",
      "https://app.example/docs/",    "https://app.example/docs/a/b",
      "https://app.example/docsx",    "https://app.example/Docs/a",
      "https://www.app.example/x",    "https://a.b.app.example/x",
      "https://app.example.evil/x",   "https://app.example:8443/x",
      "https://app.example/a/x/b",    "https://app.example/a//b",
      "https://app.example/?x=1",     "https://app.example/x?y=1",
      "https://app.example/#top",     "https://app.example/#bottom",
      "http://app.example/",          "wss://app.example/",
      "https://user:pw@app.example/", "https://app.example/p",
  };
  for (const char* text : patterns) {
    auto p = compile(text);
    ASSERT_TRUE(p);
    for (const char* address : addresses) {
      auto u = parse_url(address);
      ASSERT_TRUE(u) << address;
      // test() yields a bool and exec() an optional result; a match is the result being present.
      EXPECT_EQ(p->test(*u), p->exec(*u).has_value()) << text << " on " << address;
    }
  }
}

TEST(ParseUrlPattern, CopiesShareOneCompiledPattern) {
  auto p = compile("https://app.example/*");
  ASSERT_TRUE(p);
  std::shared_ptr<const UrlPattern> copy = p;
  // Equal addresses and a count of two show the copy shares the compiled object rather than
  // compiling it again.
  EXPECT_EQ(copy.get(), p.get());
  EXPECT_EQ(p.use_count(), 2);
}

TEST(ParseUrlPattern, MegabyteAddressesMatchInLinearTime) {
  // No time is measured: the assertions check the answers on 1 MiB paths.
  const std::size_t MIB = 1 << 20;
  auto any = compile("https://app.example/*");
  auto nested = compile("https://app.example/*/*/*/*x");
  auto segments = compile("https://app.example/:a+");
  ASSERT_TRUE(any && nested && segments);
  std::string long_path = "https://app.example/" + std::string(MIB, 'a');
  std::string slashes = "https://app.example/" + std::string(MIB, '/');
  EXPECT_TRUE(admits(*any, long_path));
  EXPECT_FALSE(admits(*any, "https://other.example/" + std::string(MIB, 'a')));
  // A path made only of slashes has no "x", so the nested wildcards fail; appending one "x" makes
  // it match.
  EXPECT_FALSE(admits(*nested, slashes));
  EXPECT_TRUE(admits(*nested, slashes + "x"));
  EXPECT_TRUE(admits(*segments, long_path));
  // ":a+" repeats a segment group whose default expression needs at least one non-slash character,
  // so empty segments cannot match.
  EXPECT_FALSE(admits(*segments, slashes));
  // The regular expressions' work bound grows with the input: a linear
  // match of a megabyte address still ends in its answer.
  for (const auto* pattern : {&any, &segments}) {
    auto u = parse_url(long_path);
    ASSERT_TRUE(u);
    EXPECT_TRUE((*pattern)->exec(*u));
  }
}

// Inputs of the URL pattern fuzz target (the pattern's line, then the
// address) on which backtracking took the regular-expression engine tens of
// seconds. Every call returns, and nothing matches: the whole pattern fails
// further on, and its protocol part, which compiles, matches no scheme.
// Each call that matches the protocol part runs out of its budget there;
// the same shape with a few stars ends within it, with the same answers.
TEST(ParseUrlPattern, BacktrackingPatternsReturnWithoutAMatch) {
  using namespace std::string_view_literals;
  // TALVION_SHARED_DIR is fixed at build time; the test skips when the data directory is absent.
  const auto dir = std::filesystem::path(TALVION_SHARED_DIR) / "testdata" / "url-pattern-slow";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is absent";
  // Reads the whole file as bytes; a missing file gives an empty string, which the ASSERT below
  // catches.
  const auto read = [&dir](const char* name) {
    std::ifstream file(dir / name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), {}};
  };
  struct Row {
    const char* name;
    std::string input;
    bool runs_out;
  };
  const Row rows[] = {
      {"slow unit", read("slow-unit-c2691042c583b443687e6e67dd32bac64433daab"), true},
      {"timeout", read("timeout-6e957610279f4457e9cd2a7f22a90fa0ebf38d08"), true},
      {"three stars", std::string(":w***\0JJJJ(:)\0\0J:]]92J:**]s:\n"sv), false},
  };
  auto url = parse_url("https://app.example/");
  ASSERT_TRUE(url);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.input.empty());
    // The pattern is the first line; with no newline, find gives npos and substr keeps the whole
    // input.
    const std::string_view text = std::string_view(row.input).substr(0, row.input.find('\n'));
    // Whether a budget of the call ran out (parsing the whole pattern
    // checks its protocol part more than once).
    const auto runs_out = [](const auto& call) {
      // The counter grows only when a budget runs out, so any change during the call means at
      // least one did.
      const std::uint64_t before = spent_match_budgets();
      call();
      return spent_match_budgets() != before;
    };
    std::expected<std::shared_ptr<const UrlPattern>, std::string> whole;
    EXPECT_EQ(runs_out([&] { whole = parse_url_pattern(text); }), row.runs_out);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().find("a group name is missing"), std::string::npos) << whole.error();
    // The protocol ends at the first ":" that starts no group name.
    UrlPatternInit init;
    // When ":]" is absent, npos again keeps the whole text.
    init.protocol = std::string(text.substr(0, text.find(":]")));
    std::expected<std::shared_ptr<const UrlPattern>, std::string> protocol;
    EXPECT_EQ(runs_out([&] { protocol = compile_url_pattern(init); }), row.runs_out);
    ASSERT_TRUE(protocol) << protocol.error();
    // Both matchers must refuse the address and must run out exactly when compiling did.
    EXPECT_EQ(runs_out([&] { EXPECT_FALSE((*protocol)->test(*url)); }), row.runs_out);
    EXPECT_EQ(runs_out([&] { EXPECT_FALSE((*protocol)->exec(*url)); }), row.runs_out);
  }
}

}  // namespace
}  // namespace talvion::url
