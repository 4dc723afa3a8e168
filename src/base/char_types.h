// ASCII character classes, hex digits and case-insensitive comparison: the
// locale-free forms that parsers of wire formats need (std::isdigit and
// friends depend on the locale and take only unsigned-char values).
#pragma once

#include <cstddef>
#include <string_view>

namespace talvion::base {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

constexpr char to_ascii_lowercase(char c) {
  return is_ascii_upper_alpha(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char to_ascii_uppercase(char c) {
  return is_ascii_lower_alpha(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hex digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The upper-case hex digits, indexed by value.
inline constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
// The lower-case hex digits, indexed by value.
inline constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";

// Whether `a` and `b` are equal when ASCII letters are compared without case
// (other bytes must match exactly).
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lowercase(a[i]) != to_ascii_lowercase(b[i])) return false;
  }
  return true;
}

// Whether `text` starts with `prefix`, ASCII letters compared without case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace talvion::base
