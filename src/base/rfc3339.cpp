/*
 * Parses an RFC 3339 date-time with a cursor-based Reader that reads fixed-width digit fields and
 * separators and words each error with the field it was reading and, where there is one, the byte
 * and its offset. parse_rfc3339 reads date, time, an optional fraction and the offset in that
 * order and range-checks each field. It then turns the written local time into Unix seconds with
 * days_from_civil and subtracts the offset. A second of 60 is kept only when it falls on the last
 * second of a UTC day whose next day is the first of a month; finding this turns a day count back
 * into a civil date.
 */
#include "base/rfc3339.h"

#include <cstddef>

#include "base/char_types.h"
#include "base/try.h"

namespace talvion::base {
namespace {

// 2000 is a leap year, 1900 is not.
bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already lie between 1 and 12; the caller checks this before the day is checked.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counting years from March puts February's leap day at the end of a year, so January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // era is the floor of y / 400; each 400-year era holds 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // doy counts days since March 1: for m = 3 it is d - 1, for m = 1 it is 306 + d - 1.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01: 1970-01-01 gives era 4 and doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` decimal digits.
  std::expected<int, std::string> digits(std::size_t count, const char* what) {
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (pos_ >= text_.size()) {
        return std::unexpected(std::string("unexpected end of text in the ") + what);
      }
      const char c = text_[pos_];
      if (!is_ascii_digit(c)) return std::unexpected(unexpected_here(what));
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  std::expected<void, std::string> expect(char c, const char* what) {
    if (pos_ >= text_.size()) {
      return std::unexpected(std::string("unexpected end of text, expected ") + what);
    }
    if (text_[pos_] != c) return std::unexpected(unexpected_here(what));
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // peek and skip assume at_end() is false; each call site checks it first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  // Also needs pos_ inside the text; printable ASCII is shown quoted, any other byte by its
  // decimal value.
  std::string unexpected_here(const char* what) const {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    const std::string shown = byte >= 0x20 && byte < 0x7F ? std::string("'") + text_[pos_] + "'"
                                                          : "byte " + std::to_string(byte);
    return "unexpected " + shown + " at offset " + std::to_string(pos_) + " in the " + what;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string range_error(const char* what, int value) {
  return std::string("the ") + what + " " + std::to_string(value) + " is out of range";
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  Reader r(text);
  const int year = TRY(r.digits(4, "year"));
  TRY(r.expect('-', "'-' after the year"));
  const int month = TRY(r.digits(2, "month"));
  TRY(r.expect('-', "'-' after the month"));
  const int day = TRY(r.digits(2, "day"));
  // The month is checked before the day because days_in_month indexes by month.
  if (month < 1 || month > 12) return std::unexpected(range_error("month", month));
  if (day < 1 || day > days_in_month(year, month)) {
    return std::unexpected("the day " + std::to_string(day) + " is out of range for " +
                           std::to_string(year) + "-" + (month < 10 ? "0" : "") +
                           std::to_string(month));
  }
  if (r.at_end()) return std::unexpected(std::string("unexpected end of text, expected 'T'"));
  if (r.peek() != 'T' && r.peek() != 't') {
    return std::unexpected(r.unexpected_here("date-time separator 'T'"));
  }
  r.skip();
  const int hour = TRY(r.digits(2, "hour"));
  TRY(r.expect(':', "':' after the hour"));
  const int minute = TRY(r.digits(2, "minute"));
  TRY(r.expect(':', "':' after the minute"));
  const int second = TRY(r.digits(2, "second"));
  if (hour > 23) return std::unexpected(range_error("hour", hour));
  if (minute > 59) return std::unexpected(range_error("minute", minute));
  // 60 passes here and is held to the leap-second rule further down.
  if (second > 60) return std::unexpected(range_error("second", second));

  std::uint32_t nanos = 0;
  if (!r.at_end() && r.peek() == '.') {
    r.skip();
    std::size_t count = 0;
    while (!r.at_end() && is_ascii_digit(r.peek())) {
      // Digits past the ninth are consumed but not added; ".25" gives 25, and seven more
      // multiplications by ten make 250,000,000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) {
      if (r.at_end()) return std::unexpected(std::string("unexpected end of text in the fraction"));
      return std::unexpected(r.unexpected_here("fraction"));
    }
    for (; count < 9; ++count) nanos *= 10;
  }

  int offset_sign = 0;
  int offset_hour = 0;
  int offset_minute = 0;
  if (r.at_end())
    return std::unexpected(std::string("unexpected end of text, expected the offset"));
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.skip();
  } else if (r.peek() == '+' || r.peek() == '-') {
    offset_sign = r.peek() == '+' ? 1 : -1;
    r.skip();
    offset_hour = TRY(r.digits(2, "offset hour"));
    TRY(r.expect(':', "':' in the offset"));
    offset_minute = TRY(r.digits(2, "offset minute"));
    if (offset_hour > 23) return std::unexpected(range_error("offset hour", offset_hour));
    if (offset_minute > 59) return std::unexpected(range_error("offset minute", offset_minute));
  } else {
    return std::unexpected(r.unexpected_here("offset ('Z' or '+hh:mm' or '-hh:mm')"));
  }
  if (!r.at_end()) return std::unexpected(r.unexpected_here("text after the offset"));

  DateTime result;
  // "-08:00" gives -28800, and subtracting it moves 16:39:57 local to 00:39:57 UTC of the next
  // day.
  result.offset_seconds = offset_sign * (offset_hour * 3600 + offset_minute * 60);
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                             (second == 60 ? 59 : second);
  result.unix_seconds = local - result.offset_seconds;
  result.nanoseconds = nanos;
  if (second == 60) {
    // A leap second is inserted only as the last second of a UTC day that
    // ends a month (RFC 3339, section 5.7).
    const std::int64_t utc_day = result.unix_seconds >= 0 ? result.unix_seconds / 86400
                                                          : (result.unix_seconds - 86399) / 86400;
    const std::int64_t second_of_day = result.unix_seconds - utc_day * 86400;
    const std::int64_t next_day = utc_day + 1;
    // The day after a month's last day is the first of a month.
    std::int64_t z = next_day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t next_mday = doy - (153 * mp + 2) / 5 + 1;
    // The rule is applied in UTC, so 23:59:60-01:00 names 00:59:59 UTC and is refused.
    if (second_of_day != 86399 || next_mday != 1) {
      return std::unexpected(std::string(
          "the second 60 is allowed only as a leap second at 23:59:60 UTC on the last day of a "
          "month"));
    }
    result.leap_second = true;
    // The written fraction is dropped; the held instant is the last nanosecond of 23:59:59.
    result.nanoseconds = 999'999'999;
  }
  return result;
}

}  // namespace talvion::base
