/*
 * Tests parse_rfc3339 on good and bad timestamps. A good one gives the UTC instant as Unix seconds
 * plus nanoseconds, together with the offset in seconds and a leap second flag. A bad one gives an
 * error text, checked here only for a telling fragment.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::base {
namespace {

TEST(Rfc3339, ReadsTheUtcInstantAndKeepsTheOffset) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanoseconds;
    std::int32_t offset_seconds;
    bool leap_second;
  };
  // The offset is kept while the instant is in UTC: 21:25:57+02:00 is 19:25:57Z, so it shares the
  // first case's seconds and keeps 7200 (2 x 3600). The leap second 23:59:60 is read as the last
  // nanosecond of 23:59:59, with the flag set; 15:59:60-08:00 is that same UTC moment.
  const Case cases[] = {
      {"2020-06-22T19:25:57Z", 1592853957, 0, 0, false},
      {"2020-06-22t19:25:57z", 1592853957, 0, 0, false},
      {"2020-06-22T21:25:57+02:00", 1592853957, 0, 7200, false},
      {"1996-12-19T16:39:57-08:00", 851042397, 0, -28800, false},
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0, false},
      {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 1200, false},
      {"1970-01-01T00:00:00.1234567891Z", 0, 123456789, 0, false},  // cut after 9 digits
      {"2000-02-29T00:00:00-00:00", 951782400, 0, 0, false},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0, false},
      {"1990-12-31T23:59:60Z", 662687999, 999999999, 0, true},
      {"1990-12-31T15:59:60-08:00", 662687999, 999999999, -28800, true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    // DateTime fields are in the order seconds, nanoseconds, offset, leap flag; the extra
    // parentheses keep the braces' commas out of the macro arguments.
    EXPECT_EQ(*parsed, (DateTime{c.unix_seconds, c.nanoseconds, c.offset_seconds, c.leap_second}))
        << c.text;
  }
}

TEST(Rfc3339, RefusesOutOfRangeAndMalformedTextsAndSaysWhy) {
  // 1900 is not a leap year, being a century not divisible by 400, while 2000 is. A leap second is
  // accepted only at 23:59:60 UTC on a month's last day, so the three "leap second" rows fail for
  // the wrong hour, for the time once the offset is taken off, or for the wrong day.
  const std::pair<const char*, const char*> cases[] = {
      {"", "end of text in the year"},
      {"2021-02-29T00:00:00Z", "day 29 is out of range for 2021-02"},
      {"1900-02-29T00:00:00Z", "day 29 is out of range for 1900-02"},
      {"2020-06-31T00:00:00Z", "day 31 is out of range"},
      {"2020-06-00T00:00:00Z", "day 0 is out of range"},
      {"2020-13-01T00:00:00Z", "month 13 is out of range"},
      {"2020-00-01T00:00:00Z", "month 0 is out of range"},
      {"2020-06-22 19:25:57Z", "' ' at offset 10"},
      {"20-06-22T19:25:57Z", "'-' at offset 2 in the year"},
      {"2020-06-22T24:00:00Z", "hour 24 is out of range"},
      {"2020-06-22T19:60:00Z", "minute 60 is out of range"},
      {"2020-06-22T19:25:61Z", "second 61 is out of range"},
      {"2020-06-22T19:25:60Z", "leap second"},
      {"2020-06-30T23:59:60+01:00", "leap second"},  // 22:59:60 UTC
      {"2016-12-30T23:59:60Z", "leap second"},       // not a month's last day
      {"2020-06-22T19:25:57", "expected the offset"},
      {"2020-06-22T19:25:57+0100", "'0' at offset 22"},
      {"2020-06-22T19:25:57+24:00", "offset hour 24 is out of range"},
      {"2020-06-22T19:25:57+01:60", "offset minute 60 is out of range"},
      {"2020-06-22T19:25:57.Z", "'Z' at offset 20 in the fraction"},
      {"2020-06-22T19:25:57Zx", "text after the offset"},
      {"2020-06-22T19:25:57 Z", "offset"},
      {"2020-06-22T1:25:57Z", "':' at offset 12 in the hour"},
  };
  // Errors are checked by fragment only, so their wording may change around the named fragment.
  for (const auto& [text, fragment] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().find(fragment), std::string::npos) << text << " -> " << parsed.error();
  }
}

}  // namespace
}  // namespace talvion::base
