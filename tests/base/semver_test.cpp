/*
 * Tests semantic versions: parsing into major, minor, patch, pre-release and build identifiers,
 * writing them back, errors that name the fault, and ordering. Ordering uses precedence first and
 * then build metadata as a tie-break, over a list written in strictly ascending order.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvion::base {
namespace {

// A failed parse is recorded as a test failure, and the default SemVer is returned so the calling
// test can carry on.
SemVer parsed(const std::string& text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v.value_or(SemVer{});
}

TEST(SemVer, ParsesTheFullGrammarAndWritesItBack) {
  const SemVer v = parsed("1.2.3-rc.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "5"}));

  // Each text must round-trip exactly, including build identifiers like "+-" and all three numbers
  // at the 64-bit maximum.
  for (const char* text : {"0.1.0", "1.2.3-rc.1+build.5", "1.0.0-alpha-1.beta+exp.sha.5114f85",
                           "1.0.0+001", "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+-",
                           "18446744073709551615.18446744073709551615.18446744073709551615"}) {
    EXPECT_EQ(parsed(text).to_string(), text);
  }
  const SemVer zero = parsed("0.1.0");
  EXPECT_TRUE(zero.pre.empty());
  EXPECT_TRUE(zero.build.empty());
}

TEST(SemVer, RefusesWhatTheGrammarDoesNotAllowAndSaysWhat) {
  // 18446744073709551616 is one more than the largest 64-bit value, so it overflows rather than
  // parsing.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"1", "end of input while parsing minor"},
      {"1.2", "end of input while parsing patch"},
      {"1.2.", "end of input while parsing patch"},
      {"1.2.3.", "'.' after patch"},
      {"01.2.3", "leading zero in major"},
      {"1.02.3", "leading zero in minor"},
      {"1.2.3-01", "leading zero in pre-release"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3+", "empty identifier segment in build"},
      {"1.2.3-a_b", "'_' in pre-release"},
      {"1.2.3+a+b", "'+' in build"},
      {"v1.2.3", "'v' while parsing major"},
      {" 1.2.3", "' ' while parsing major"},
      {"1.2.3 ", "' ' after patch"},
      {"1.x.3", "'x' while parsing minor"},
      {"18446744073709551616.0.0", "major version number exceeds 18446744073709551615"},
      {"0.0.99999999999999999999", "patch version number exceeds"},
  };
  for (const auto& [text, fragment] : cases) {
    auto v = parse_version(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_NE(v.error().find(fragment), std::string::npos) << text << " -> " << v.error();
  }
}

TEST(SemVer, OrdersByPrecedenceThenByBuildMetadata) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {
      "0.0.9",
      "0.1.0-beta.1",
      "0.1.0",
      "0.1.0+1",
      "0.1.0+01",  // equal value, more characters
      "0.1.0+2",
      "0.1.0+10",
      "0.1.0+a",  // numeric below alphanumeric
      "0.1.0+a.1",
      "0.1.0+b",
      "0.1.1-alpha",  // build metadata never outweighs the core
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.99999999999999999999",  // numeric identifiers of any length
      "1.0.0",
      "2.0.0",
      "10.0.0",
  };
  const std::size_t n = std::size(ascending);
  // Every pair is checked in both directions, plus each version against itself: the 22 entries
  // give 231 pairs.
  for (std::size_t i = 0; i < n; ++i) {
    const SemVer a = parsed(ascending[i]);
    EXPECT_EQ(compare_versions(a, a), std::strong_ordering::equal) << ascending[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const SemVer b = parsed(ascending[j]);
      EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less)
          << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater)
          << ascending[j] << " > " << ascending[i];
    }
  }
}

}  // namespace
}  // namespace talvion::base
