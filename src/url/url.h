// Absolute URLs as the WHATWG URL Standard parses and writes them: the parser,
// the failure kinds with their texts, and the component accessors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talvion::url {

enum class UrlParseErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  Overflow,
};

struct UrlParseError {
  UrlParseErrorKind kind;

  // The kind's name, e.g. "EmptyHost".
  std::string_view debug_form() const;
  // The text the system prints, e.g. "empty host".
  std::string_view display_text() const;

  friend bool operator==(const UrlParseError&, const UrlParseError&) = default;
};

// A parsed URL: one serialized text plus the offsets of its components.
class Url {
 public:
  // The serialization, e.g. "https://example.org/a?b#c".
  std::string_view href() const { return href_; }
  // Without the trailing ":".
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // The serialized host ("example.org", "[::1]", "127.0.0.1"); empty when there is none.
  std::string_view host() const;
  bool has_host() const { return has_host_; }
  // Absent when the URL has no port or has its scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path ("/a/b", or the opaque path of e.g. "mailto:x").
  std::string_view path() const;
  // Without the leading "?" / "#"; absent when the URL has none.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // The serialized origin: "https://example.org:8443", or "null" for an opaque one.
  std::string origin() const;
  bool has_opaque_path() const { return opaque_path_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  friend std::optional<Url> parse_simple_absolute(std::string_view input);
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ":"
  std::uint32_t username_begin_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_begin_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_begin_ = 0;
  std::uint32_t query_begin_ = 0xFFFFFFFFu;     // index after "?", or none
  std::uint32_t fragment_begin_ = 0xFFFFFFFFu;  // index after "#", or none
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// The basic URL parser: `input` absolute, or relative to `base`.
std::expected<Url, UrlParseError> parse_url(std::string_view input, const Url* base = nullptr);

// The percent-encode sets of the URL Standard
// (https://url.spec.whatwg.org/#c0-control-percent-encode-set and those after it).
enum class PercentEncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// Percent-encodes every byte of `input` in `set` (and every byte from 0x80 up)
// as "%" and two uppercase hexadecimal digits.
std::string percent_encode(std::string_view input, PercentEncodeSet set);
std::string component_percent_encode(std::string_view input);
// Replaces each "%XX" with its byte; other bytes stay.
std::string percent_decode(std::string_view input);

}  // namespace talvion::url
