/*
 * Checks the ASCII helpers against rules written out in the test itself: character classes, hex
 * values and case mapping over all 256 byte values, then case-insensitive comparison, replace_all,
 * and the TRY and TRY_WITH macros. The TRY tests use three small helpers built on half(), which
 * fails on odd input, so that the exact error passed up can be checked.
 */
#include "base/char_types.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "base/text.h"
#include "base/try.h"

namespace talvion::base {
namespace {

// Every byte value against the classes, the hex value and the case mapping;
// bytes from 0x80 up belong to no ASCII class.
TEST(CharTypes, EveryByteFallsInTheAsciiClassesOnly) {
  // b runs over all 256 values, so with a signed char the bytes from 0x80 up arrive as negative
  // values and must still fall in no class.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = b >= '0' && b <= '9';
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    const bool hex_letter = (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
    EXPECT_EQ(is_ascii_digit(c), digit) << b;
    EXPECT_EQ(is_ascii_alpha(c), upper || lower) << b;
    EXPECT_EQ(is_ascii_alphanumeric(c), digit || upper || lower) << b;
    EXPECT_EQ(is_ascii_hex_digit(c), digit || hex_letter) << b;
    EXPECT_EQ(hex_digit_value(c) >= 0, digit || hex_letter) << b;
    // Only 'A' to 'Z' move, by 32 (e.g. 'A' 65 becomes 'a' 97); every other byte, including those
    // from 0x80 up, must come back unchanged.
    EXPECT_EQ(to_ascii_lowercase(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(to_ascii_uppercase(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  // Index v of each digit table must read back as v, so 'B' and 'b' both give 11.
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_digit_value(UPPER_HEX_DIGITS[v]), v);
    EXPECT_EQ(hex_digit_value(LOWER_HEX_DIGITS[v]), v);
  }
}

TEST(CharTypes, CaseInsensitiveCompareFoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit only
  };
  // The "[" and "{" case shows that folding checks for a letter rather than just clearing the 0x20
  // bit.
  for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a;
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://x", "https:"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https:"));
}

TEST(Text, ReplaceAllDoesNotSearchReplacedText) {
  // Scanning goes on after each inserted replacement, so replacing "a" with "aa" gives four a's
  // instead of looping, and an empty needle leaves the text as it is.
  EXPECT_EQ(replace_all("{{a}}-{{a}}", "{{a}}", "x"), "x-x");
  EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

std::expected<int, std::string> half(int n) {
  if (n % 2 != 0) return std::unexpected("odd: " + std::to_string(n));
  return n / 2;
}

// quarter(6): half(6) gives 3, then half(3) fails with "odd: 3"; quarter(5) stops at the first
// call with "odd: 5".
std::expected<int, std::string> quarter(int n) { return half(TRY(half(n))); }

std::expected<void, std::string> check_even(int n) {
  // Used as a statement, TRY drops the value and only returns early on error.
  TRY(half(n));
  return {};
}

std::expected<int, int> length_of_odd_error(int n) {
  // The lambda turns the string error into its length: "odd: 7" has 6 characters, so 7 gives the
  // error 6, while 4 gives the value 2.
  return TRY_WITH(half(n), [](const std::string& e) { return static_cast<int>(e.size()); });
}

TEST(Try, PassesTheFirstErrorUpAndYieldsTheValue) {
  EXPECT_EQ(quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd: 3");
  EXPECT_EQ(quarter(5).error(), "odd: 5");
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_EQ(check_even(3).error(), "odd: 3");
  EXPECT_EQ(length_of_odd_error(4), 2);
  EXPECT_EQ(length_of_odd_error(7).error(), 6);
}

}  // namespace
}  // namespace talvion::base
