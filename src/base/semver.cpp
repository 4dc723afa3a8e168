/*
 * Parses, prints and orders semantic versions. parse_version walks the text with one shared
 * position: three dot-separated core numbers through read_core_number, then pre-release
 * identifiers after "-" and build identifiers after "+" through read_identifiers. Anything left
 * over after that is refused. compare_versions ranks by the core numbers, then by the pre-release
 * and build lists through compare_lists and compare_identifier. Digit-only identifiers are ranked
 * by numeric value without being converted, so they may be of any length.
 */
#include "base/semver.h"

#include <algorithm>
#include <limits>

#include "base/char_types.h"
#include "base/try.h"

namespace talvion::base {
namespace {

bool is_identifier_char(char c) { return is_ascii_alphanumeric(c) || c == '-'; }
bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

// Printable ASCII is named as itself; control bytes, DEL and bytes above 0x7F are named by decimal
// value.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    return "byte " + std::to_string(static_cast<unsigned char>(c));
  }
  return std::string("character '") + c + "'";
}

// Reads a number of the core (major, minor, patch) at text[pos...].
std::expected<std::uint64_t, std::string> read_core_number(std::string_view text, std::size_t& pos,
                                                           const char* what) {
  const std::size_t start = pos;
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  // With no digit at all, the error names either the end of input or the byte found.
  if (pos == start) {
    if (pos == text.size()) {
      return std::unexpected(std::string("unexpected end of input while parsing ") + what);
    }
    return std::unexpected("unexpected " + describe(text[pos]) + " while parsing " + what);
  }
  const std::string_view digits = text.substr(start, pos - start);
  // "0" alone is accepted, "01" is not.
  if (digits.size() > 1 && digits[0] == '0') {
    return std::unexpected(std::string("invalid leading zero in ") + what);
  }
  std::uint64_t value = 0;
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses before value * 10 + d could pass 2^64 - 1: "18446744073709551615" fits,
    // "18446744073709551616" fails on its last digit.
    if (value > (MAX - d) / 10) {
      return std::unexpected(std::string("value of ") + what + " exceeds " + std::to_string(MAX));
    }
    value = value * 10 + d;
  }
  return value;
}

// Reads dot-separated identifiers up to the end, or up to "+" after a
// pre-release.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view text,
                                                                      std::size_t& pos,
                                                                      bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> ids;
  while (true) {
    const std::size_t start = pos;
    while (pos < text.size() && is_identifier_char(text[pos])) ++pos;
    const std::string_view id = text.substr(start, pos - start);
    // An identifier ends at the end of text or at ".", and a pre-release one also at "+"; any
    // other byte, such as "_" or a "+" inside build metadata, is an error.
    const bool at_end = pos == text.size() || text[pos] == '.' || (pre_release && text[pos] == '+');
    if (!at_end) return std::unexpected("unexpected " + describe(text[pos]) + " in " + what);
    // Refuses "1.2.3-", "1.2.3-a..b" and a trailing ".".
    if (id.empty()) return std::unexpected(std::string("empty identifier segment in ") + what);
    // Only numeric pre-release identifiers are held to the no-leading-zero rule; build metadata
    // may hold "007", and "0a" is not numeric.
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected(std::string("invalid leading zero in ") + what);
    }
    ids.emplace_back(id);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    // pos is left on the "+" or at the end for parse_version.
    return ids;
  }
}

// Numeric identifiers by value (digit strings of any length), then by
// length, so that at equal value fewer leading zeros come first.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto nz = s.find_first_not_of('0');
    // An all-zero string strips to empty, which stands for zero.
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  // Without leading zeros a longer digit string is the larger value: "10" against "9" compares
  // lengths 2 and 1.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  // At equal value the shorter original ranks first, so "7" < "007".
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a);
  const bool nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  // Numeric identifiers rank below alphanumeric ones; other pairs compare byte by byte in ASCII
  // order, so "Beta" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // With an equal prefix the longer list ranks higher: alpha < alpha.1.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::expected<SemVer, std::string> parse_version(std::string_view text) {
  if (text.empty())
    return std::unexpected(std::string("empty string, expected a semantic version"));
  SemVer v;
  std::size_t pos = 0;
  // names and fields pair each core number with its error wording and its slot in v.
  const char* names[] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    *fields[i] = TRY(read_core_number(text, pos, names[i]));
    if (i < 2) {
      // The end of text after the major or minor number names the next number as missing, so "1.2"
      // ends while parsing the patch version number.
      if (pos == text.size()) {
        return std::unexpected(std::string("unexpected end of input while parsing ") +
                               names[i + 1]);
      }
      if (text[pos] != '.') {
        return std::unexpected("unexpected " + describe(text[pos]) + " after " + names[i]);
      }
      ++pos;
    }
  }
  // A pre-release starts only with a "-" right after the patch; build metadata may follow with or
  // without one.
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    v.pre = TRY(read_identifiers(text, pos, true));
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    v.build = TRY(read_identifiers(text, pos, false));
  }
  // A leftover byte, such as the space in "1.2.3 ", is refused.
  if (pos < text.size()) {
    return std::unexpected("unexpected " + describe(text[pos]) + " after patch version number");
  }
  return v;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Here both pre lists are empty or both are non-empty; two empty lists compare equal.
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Build metadata counts too: none ranks below any.
  return compare_lists(a.build, b.build);
}

}  // namespace talvion::base
