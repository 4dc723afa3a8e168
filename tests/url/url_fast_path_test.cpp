// The parser's fast path for simple absolute addresses must agree with the
// full state machine on every input it takes, component by component.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "url/url.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

using namespace std::string_literals;

// What the full parser makes of `input`, bypassing the fast path.
std::expected<Url, UrlParseErrorKind> full_parse(std::string_view input) {
  UrlRecord record;
  TRY(basic_url_parse(input, nullptr, record, StateOverride::None));
  return make_url(record);
}

// Every component and flag, so that a wrong offset shows, not only a wrong text.
std::string describe(const Url& u) {
  std::string d(u.href());
  for (std::string_view part : {u.scheme(), u.username(), u.password(), u.host(), u.path()}) {
    d += "|";
    d += part;
  }
  d += "|" + (u.port() ? std::to_string(*u.port()) : std::string("-"));
  d += "|" + (u.query() ? std::string(*u.query()) : std::string("-"));
  d += "|" + (u.fragment() ? std::string(*u.fragment()) : std::string("-"));
  d += u.has_host() ? "|host" : "|nohost";
  d += u.has_opaque_path() ? "|opaque" : "|list";
  return d;
}

// Returns whether the fast path took the input; fails the test when the two disagree.
bool check_agrees(const std::string& input) {
  auto fast = parse_simple_absolute(input);
  if (!fast) return false;
  auto full = full_parse(input);
  EXPECT_TRUE(full) << "the fast path took \"" << input << "\", which the full parser refuses";
  if (full) {
    EXPECT_EQ(describe(*fast), describe(*full)) << "input: \"" << input << "\"";
  }
  return true;
}

TEST(UrlFastPath, AgreesWithTheFullParserOnTypicalAndEdgeInputs) {
  const std::string cases[] = {
      "https://example.org",
      "https://example.org/",
      "HTTPS://WWW.Example.ORG/Path/To?Q=1#Frag",
      "http://example.org:80/",
      "http://example.org:0080/a",
      "https://example.org:443",
      "https://example.org:8443/x",
      "ws://example.org:80/chat",
      "wss://example.org:443/",
      "ftp://example.org:21/file",
      "http://example.org:/a",
      "http://example.org?q",
      "http://example.org#f",
      "http://example.org.:8080/",
      "http://192.168.0.1/",
      "http://0.0.0.0:1/",
      "http://255.255.255.255/",
      "http://a.b-c_d.example/",
      "http://example.org//double//slashes/",
      "http://example.org/a b/\"<>^`{|}/\x01\x7F\xC3\xA9",
      "http://example.org/?a b\"#<>'`",
      "http://example.org/#a b\"<>`#?\x01\xFF",
      "http://example.org/a/.hidden/..file/%2ex/.../x.y",
      "http://example.org/%zz/%41",
      "  \x01http://example.org/trimmed \x1F ",
      "http://example.org/?\x00q"s,
      "http://example.org/#\x00"
      "f"s,
  };
  // A base changes nothing for these: each gives a scheme and "//".
  const auto http_base = parse_url("http://base.example/dir/file?q#f");
  const auto https_base = parse_url("https://base.example/dir/file?q#f");
  ASSERT_TRUE(http_base && https_base);
  for (const std::string& input : cases) {
    EXPECT_TRUE(check_agrees(input)) << input;
    for (const Url* base : {&*http_base, &*https_base}) {
      auto with_base = parse_url(input, base);
      ASSERT_TRUE(with_base) << input;
      EXPECT_EQ(describe(*with_base), describe(*full_parse(input))) << input;
    }
  }
  // Inputs the fast path must leave to the full parser; whatever they give,
  // parse_url still agrees with the full parser on them.
  const std::string full_only[] = {
      "file:///etc/hosts",
      "http:example.org",
      "http:/example.org",
      "http:///example.org",
      "http:\\\\example.org",
      "http://example.org\\a",
      "http://user:pw@example.org/",
      "http://[::1]/",
      "http://EXAMPLE.%6Frg/",
      "http://b\xC3\xBC"
      "cher.example/",
      "http://1.2.3/",
      "http://01.2.3.4/",
      "http://1.2.3.4./",
      "http://0x7f.1/",
      "http://example.123/",
      "http://example.org:65536/",
      "http://example.org:8a/",
      "http://ex\tample.org/",
      "http://example.org/a\nb",
      "http://example.org/a/./b",
      "http://example.org/a/%2E%2e/b",
      "http://example.org/..",
      "http://.",
      "http://",
      "mailto:someone@example.org",
      "foo://example.org/",
  };
  for (const std::string& input : full_only) {
    EXPECT_FALSE(check_agrees(input)) << input;
    auto via_api = parse_url(input);
    auto full = full_parse(input);
    ASSERT_EQ(via_api.has_value(), full.has_value()) << input;
    if (full) {
      EXPECT_EQ(via_api->href(), full->href()) << input;
    }
  }
}

TEST(UrlFastPath, AgreesWithTheFullParserOnMutatedAddresses) {
  // Simple addresses with bytes replaced or inserted from a mix of delimiters,
  // escapes and odd bytes, from a fixed seed.
  const std::string seeds[] = {
      "https://app.example.org:8443/dashboard/overview?tab=alerts&x=1#top",
      "http://10.0.0.1/a/b/c.html?q",
      "ws://localhost:80/socket#x",
  };
  const std::string alphabet = "/\\?#:@.%2eE[]% \t\"'<>^`{|}0189aZ-_~\x01\x7F\x80\xC3\xA9";
  std::mt19937 rng(1234);
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input = seeds[rng() % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % (input.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      if (rng() % 2 && at < input.size()) {
        input[at] = c;
      } else {
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), c);
      }
    }
    taken += check_agrees(input);
  }
  // Both sides of the split are exercised.
  EXPECT_GT(taken, 1000);
  EXPECT_LT(taken, 20000);
}

}  // namespace
}  // namespace talvion::url
