/*
 * Tests label patterns in shell wildcard form: "*" for any run, "?" for one character and bracket
 * sets with "!" negation, always matched against the whole label. Each case is compiled first and
 * must also report its source text unchanged. It then checks that an unclosed set fails to
 * compile, and that many stars against a long label still finish.
 */
#include "base/label_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::base {
namespace {

TEST(LabelPattern, MatchesWholeLabelsWithShellWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "?" matches one character, not one byte: the two-byte "\xc3\xa9" counts as one. The "*a*b"
  // case against "aaaa" fails because no "b" follows.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "focus", false},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "a/b\\c", true},
      {"*", ".hidden", true},
      {"**", "x", true},
      {"?", ".", true},
      {"?", "/", true},
      {"?", "\\", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xc3\xa9", true},  // one character of two bytes
      {"m?in", "main", true},
      {"ma*", "main", true},
      {"*n", "main", true},
      {"*a*i*", "main", true},
      {"*a*b", "aaaa", false},
      {"[mf]ain", "fain", true},
      {"[mf]ain", "gain", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},  // "]" first in a set is a member
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[]a]", "a", true},
      {"[a-]", "-", true},  // "-" last is a member
      {"[*?]", "*", true},  // wildcards inside a set stand for themselves
      {"[*?]", "a", false},
      {"[\xc3\xa9]", "\xc3\xa9", true},
      {"a\\*", "a\\xyz", true},  // the backslash escapes nothing
      {"focus-*", "focus-2", true},
  };
  for (const auto& c : cases) {
    auto pattern = compile_label_pattern(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    // source() gives the pattern text exactly as it was passed in.
    EXPECT_EQ(pattern->source(), c.pattern);
  }
}

TEST(LabelPattern, UnclosedSetsDoNotCompile) {
  // "[]" and "[!]" stay open because a "]" first in a set is a member, so a closing "]" is still
  // needed.
  for (const char* text : {"[", "[abc", "[!", "[]", "[!]", "main[", "a[b-"}) {
    auto pattern = compile_label_pattern(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_NE(pattern.error().find("is not closed"), std::string::npos) << pattern.error();
  }
}

TEST(LabelPattern, ManyStarsAgainstALongLabelStayCheap) {
  // Backtracking that recursed per star would take exponential time here.
  std::string pattern;
  // This builds "*a" forty times and then "b"; the label of 20000 'a' has no 'b', so every split
  // point fails, and only the label with "b" added matches.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  const std::string label(20000, 'a');
  auto compiled = compile_label_pattern(pattern);
  ASSERT_TRUE(compiled.has_value());
  EXPECT_FALSE(compiled->matches(label));
  EXPECT_TRUE(compiled->matches(label + "b"));
}

}  // namespace
}  // namespace talvion::base
