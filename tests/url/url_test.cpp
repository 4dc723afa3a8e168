// The parser's failure kinds and texts, its accessors, and long inputs.
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::url {
namespace {

// One row: the input, the expected debug_form() name and the expected display_text().
struct FailureCase {
  std::string_view input;
  std::string_view debug_name;
  std::string_view display_text;
};

TEST(ParseUrl, FailureKindsAndTexts) {
  // Per row: empty input and a path alone have no scheme; 256 overflows an IPv4 part; "%25"
  // decodes to "%", which a host may not hold; "\xFF" is not valid UTF-8.
  const FailureCase cases[] = {
      {"", "RelativeUrlWithoutBase", "relative URL without a base"},
      {"/dashboard", "RelativeUrlWithoutBase", "relative URL without a base"},
      {"https://", "EmptyHost", "empty host"},
      {"https://user@/x", "EmptyHost", "empty host"},
      {"https://example.org:70000/", "InvalidPort", "invalid port number"},
      {"https://example.org:8a/", "InvalidPort", "invalid port number"},
      {"https://1.2.3.256/", "InvalidIpv4Address", "invalid IPv4 address"},
      {"https://example.0x/", "InvalidIpv4Address", "invalid IPv4 address"},
      {"https://[::1/", "InvalidIpv6Address", "invalid IPv6 address"},
      {"https://[1:2:3]/", "InvalidIpv6Address", "invalid IPv6 address"},
      {"https://exa mple.org/", "InvalidDomainCharacter", "invalid domain character"},
      {"https://a%25b/", "InvalidDomainCharacter", "invalid domain character"},
      {"foo://a b/", "InvalidDomainCharacter", "invalid domain character"},
      {"https://\xE2\x80\x8D.example/", "IdnaError", "invalid international domain name"},
      {"https://\xFF.example/", "IdnaError", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto result = parse_url(c.input);
    // The message dereferences the result only when the assertion fails, that is, when the input
    // parsed.
    ASSERT_FALSE(result) << c.input << " parsed as " << result->href();
    EXPECT_EQ(result.error().debug_form(), c.debug_name) << c.input;
    EXPECT_EQ(result.error().display_text(), c.display_text) << c.input;
  }
  // Overflow is checked on a constructed error rather than on a 4 GB input.
  EXPECT_EQ(UrlParseError{UrlParseErrorKind::Overflow}.display_text(),
            "URLs more than 4 GB are not supported");
  EXPECT_EQ(UrlParseError{UrlParseErrorKind::Overflow}.debug_form(), "Overflow");
}

TEST(ParseUrl, Accessors) {
  // Per the expected href: scheme and host are lowercased, 443 is dropped as https's default,
  // "/a/./b/../c" reduces to "/a/c", and "%65" stays encoded.
  auto u = parse_url("HTTPS://us%65r:pa@EXAMPLE.org:443/a/./b/../c?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://us%65r:pa@example.org/a/c?q=1#f");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "pa");
  EXPECT_EQ(u->host(), "example.org");
  EXPECT_FALSE(u->port());
  EXPECT_EQ(u->path(), "/a/c");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "f");
  EXPECT_EQ(u->origin(), "https://example.org");
  EXPECT_FALSE(u->has_opaque_path());

  // A default-constructed Url has an empty href and path and neither query nor fragment.
  const Url empty;
  EXPECT_EQ(empty.href(), "");
  EXPECT_FALSE(empty.query());
  EXPECT_FALSE(empty.fragment());
  EXPECT_EQ(empty.path(), "");

  // mailto has an opaque path and no host, so its origin serialises as "null".
  auto m = parse_url("mailto:someone@example.org");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_FALSE(m->has_host());
  EXPECT_EQ(m->path(), "someone@example.org");
  EXPECT_EQ(m->origin(), "null");
  EXPECT_FALSE(m->query());

  // A non-default port is kept and appears in the origin.
  auto p = parse_url("http://127.0.0.1:8080");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port(), 8080);
  EXPECT_EQ(p->origin(), "http://127.0.0.1:8080");

  auto base = parse_url("https://example.org/app/index.html?x");
  ASSERT_TRUE(base);
  // From "/app/index.html", "../" reaches the root; the base's query is dropped and the input's
  // fragment kept.
  auto rel = parse_url("../img/a.png#top", &*base);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->href(), "https://example.org/img/a.png#top");
}

TEST(ParseUrl, BracesInPathEncodedInQueryKept) {
  // The path set encodes braces while the query set leaves them as typed.
  auto u = parse_url("https://dl.example/{{target}}/{{arch}}?t={{bundle_type}}");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://dl.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?t={{bundle_type}}");
}

TEST(ParseUrl, MegabyteInputsParseFlat) {
  const std::size_t MIB = 1 << 20;
  std::string path = "https://example.org/";
  // Each "a/" then "../" cancels, so a megabyte of input reduces to a short path; only success and
  // the host are checked.
  for (std::size_t i = 0; path.size() < MIB; ++i) path += i % 2 ? "../" : "a/";
  auto u = parse_url(path);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host(), "example.org");

  auto long_host = parse_url("https://" + std::string(MIB, 'a') + "/");
  ASSERT_TRUE(long_host);
  // A 1 MiB host is accepted and kept at full length.
  EXPECT_EQ(long_host->host().size(), MIB);

  // U+FDFC maps to four letters: the ASCII form is longer than the input.
  std::string rial;
  for (int i = 0; i < 200; ++i) rial += "\xEF\xB7\xBC";
  auto expanding = parse_url("https://" + rial + "/");
  ASSERT_TRUE(expanding) << expanding.error().debug_form();
  EXPECT_EQ(expanding->host().substr(0, 4), "xn--");
  // After the "xn--" prefix the host exceeds the 600 input bytes by more than 64.
  EXPECT_GT(expanding->host().size(), rial.size() + 64);

  auto long_port = parse_url("https://example.org:" + std::string(MIB, '9') + "/");
  ASSERT_FALSE(long_port);
  // A megabyte of nines is reported as an invalid port, not as overflow.
  EXPECT_EQ(long_port.error().kind, UrlParseErrorKind::InvalidPort);
}

TEST(PercentEncode, ComponentSet) {
  // The component set encodes "+", "/", "?", space, DEL and each non-ASCII byte, but keeps "-" and
  // ".".
  EXPECT_EQ(component_percent_encode("1.0.0+5"), "1.0.0%2B5");
  EXPECT_EQ(component_percent_encode("0.1.0-rc.1"), "0.1.0-rc.1");
  EXPECT_EQ(component_percent_encode("a b/c?d\x7F\xC3\xA9"), "a%20b%2Fc%3Fd%7F%C3%A9");
  EXPECT_EQ(percent_encode("a{b}", PercentEncodeSet::Path), "a%7Bb%7D");
  // Hex digits decode in either case; "%zz" and the truncated "%4" pass through unchanged.
  EXPECT_EQ(percent_decode("%7b%7D%zz%4"), "{}%zz%4");
}

}  // namespace
}  // namespace talvion::url
