// RFC 3339 date-times with offset ("2020-06-22T19:25:57Z",
// "1996-12-19T16:39:57.25-08:00").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace talvion::base {

struct DateTime {
  std::int64_t unix_seconds = 0;    // the UTC instant, seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;    // 0 to 999,999,999
  std::int32_t offset_seconds = 0;  // the written offset, east of UTC
  // The text named a leap second (":60"); the instant is then held as the
  // last nanosecond of the second before it.
  bool leap_second = false;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Accepts "T"/"t" and "Z"/"z", a fraction of any length (digits past the
// ninth are cut off) and second 60 only at 23:59 UTC on a month's last day.
// The error text says what is wrong.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace talvion::base
