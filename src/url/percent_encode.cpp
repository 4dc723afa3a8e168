// The percent-encode sets and percent-decoding of the URL Standard.
#include <string>
#include <string_view>

#include "url/url.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

bool in_set(unsigned char c, PercentEncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;  // C0 controls, DEL and non-ASCII
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case PercentEncodeSet::Path:
      return in_set(c, PercentEncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case PercentEncodeSet::Userinfo:
      return in_set(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
    case PercentEncodeSet::Component:
      return in_set(c, PercentEncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' ||
             c == ',';
    case PercentEncodeSet::FormUrlencoded:
      return in_set(c, PercentEncodeSet::Component) || c == '!' || (c >= '\'' && c <= ')') ||
             c == '~';
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string component_percent_encode(std::string_view input) {
  return percent_encode(input, PercentEncodeSet::Component);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace talvion::url
