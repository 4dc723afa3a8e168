#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::base {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEveryIllFormedShape) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xc3\xa9", true},          // U+00E9
      {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},      // U+E000, just above them
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\x80", false},             // lone continuation byte
      {"\xc0\xaf", false},         // overlong "/"
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},      // overlong
      {"\xf0\x8f\xbf\xbf", false},  // overlong
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"ok\xc3", false},  // cut short at the end
      {"\xe2\x82", false},
      {"\xc3(", false},  // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace talvion::base
