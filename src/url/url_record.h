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

// The states a component parse can start in and stop after.
enum class StateOverride { None, Hostname, Port, PathStart, OpaquePath, Query, Fragment };

// The basic URL parser. With an override, `url` holds the record to change
// and parsing starts at that state and stops after it.
std::expected<void, UrlParseErrorKind> basic_url_parse(std::string_view input,
                                                       const UrlRecord* base, UrlRecord& url,
                                                       StateOverride state_override);

// The host parser; returns the serialized host.
std::expected<std::string, UrlParseErrorKind> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII (not strict); returns the ASCII domain or nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set);

Url make_url(const UrlRecord& record);
UrlRecord record_of(const Url& url);

}  // namespace talvion::url
