// The URL record the parser works on, and the parser steps that the URL
// Pattern code reuses to canonicalize single components. Private to src/url.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace talvion::url {

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized
  std::optional<std::uint16_t> port;
  // A list path is kept serialized: "/seg1/seg2"; the empty list is "".
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// A base URL as the parser reads it: views into a parsed URL's serialization.
struct BaseUrl {
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view path;
  bool opaque_path = false;
  std::optional<std::string_view> query;
};

// The states a component parse can start in and stop after.
enum class StateOverride { None, Hostname, Port, PathStart, OpaquePath, Query, Fragment };

// The basic URL parser. With an override, `url` holds the record to change
// and parsing starts at that state and stops after it.
std::expected<void, UrlParseErrorKind> basic_url_parse(std::string_view input, const BaseUrl* base,
                                                       UrlRecord& url,
                                                       StateOverride state_override);

// The host parser; returns the serialized host.
std::expected<std::string, UrlParseErrorKind> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII (not strict); returns the ASCII domain or nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Whether a byte is in a percent-encode set: C0 controls, DEL and every byte
// from 0x80 up are in all of them; each set adds its own ASCII characters.
constexpr bool percent_encode_set_has(unsigned char c, PercentEncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;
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
      return percent_encode_set_has(c, PercentEncodeSet::Query) || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      return percent_encode_set_has(c, PercentEncodeSet::Path) || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
    case PercentEncodeSet::Component:
      return percent_encode_set_has(c, PercentEncodeSet::Userinfo) || (c >= '$' && c <= '&') ||
             c == '+' || c == ',';
    case PercentEncodeSet::FormUrlencoded:
      return percent_encode_set_has(c, PercentEncodeSet::Component) || c == '!' ||
             (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

// A set of bytes as a table of 256 answers, so that the parser's loops test a
// byte with one load.
struct ByteTable {
  bool contains[256];
};

template <typename Predicate>
constexpr ByteTable make_byte_table(Predicate in_set) {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) table.contains[c] = in_set(static_cast<unsigned char>(c));
  return table;
}

// One percent-encode set as a table.
using PercentEncodeTable = ByteTable;

constexpr PercentEncodeTable make_percent_encode_table(PercentEncodeSet set) {
  return make_byte_table([set](unsigned char c) { return percent_encode_set_has(c, set); });
}

inline constexpr PercentEncodeTable PERCENT_ENCODE_TABLES[] = {
    make_percent_encode_table(PercentEncodeSet::C0Control),
    make_percent_encode_table(PercentEncodeSet::Fragment),
    make_percent_encode_table(PercentEncodeSet::Query),
    make_percent_encode_table(PercentEncodeSet::SpecialQuery),
    make_percent_encode_table(PercentEncodeSet::Path),
    make_percent_encode_table(PercentEncodeSet::Userinfo),
    make_percent_encode_table(PercentEncodeSet::Component),
    make_percent_encode_table(PercentEncodeSet::FormUrlencoded),
};

inline const PercentEncodeTable& percent_encode_table(PercentEncodeSet set) {
  return PERCENT_ENCODE_TABLES[static_cast<int>(set)];
}
inline bool in_percent_encode_set(unsigned char c, PercentEncodeSet set) {
  return percent_encode_table(set).contains[c];
}

// Appends `c`, or its "%XX" form when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set);
// Appends every byte of `input` so, copying the runs that need no escape whole.
void append_percent_encoded(std::string& out, std::string_view input, PercentEncodeSet set);

// The fast path for simple absolute addresses of special schemes (see
// url_fast_path.cpp); nothing when the input needs the full parser.
std::optional<Url> parse_simple_absolute(std::string_view input);

Url make_url(const UrlRecord& record);
BaseUrl base_of(const Url& url);

}  // namespace talvion::url
