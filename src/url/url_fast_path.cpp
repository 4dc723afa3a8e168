// The parser's fast path: an absolute address of a special scheme other than
// "file", written "scheme://host[:port][/path][?query][#fragment]" with a
// plain host name or dotted-decimal IPv4 address, no user info, no
// backslashes, tabs or newlines and no dot segments in its path. Such an
// address is written straight into the serialization in one pass, with each
// component's offsets recorded on the way. Everything else (and every input
// that would fail) is left to the full state machine, which gives the same
// result for these inputs, only slower. The comments name the sections of the
// URL Standard whose steps each stretch of code below stands in for.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/char_types.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

using base::is_ascii_alpha;
using base::is_ascii_digit;
using base::to_ascii_lowercase;

// Host bytes the fast path takes: those of ASCII names that the host parser
// would only lowercase (https://url.spec.whatwg.org/#concept-domain-to-ascii,
// step 1), none of them a forbidden domain code point.
bool is_plain_host_byte(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
}

// "a.b.c.d" with each number 0-255 written without leading zeros, which the
// IPv4 parser (https://url.spec.whatwg.org/#concept-ipv4-parser) and
// serializer give back unchanged.
bool is_canonical_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < host.size() && is_ascii_digit(host[i]) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(host[i] - '0');
      ++i;
    }
    std::size_t length = i - start;
    if (length == 0 || value > 255 || (length > 1 && host[start] == '0')) return false;
    ++parts;
    if (i == host.size()) return parts == 4;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Whether the host parser leaves `host` (plain bytes only) as its lowercase
// form: its last label (before one trailing dot) must start with a non-digit,
// so that it does not end in a number
// (https://url.spec.whatwg.org/#ends-in-a-number-checker), or the whole host
// must be a canonical IPv4 address. Other hosts that may end in a number go
// to the full parser.
bool host_is_kept(std::string_view host) {
  std::string_view labels = host;
  if (!labels.empty() && labels.back() == '.') labels.remove_suffix(1);
  std::size_t dot = labels.rfind('.');
  std::string_view last = dot == std::string_view::npos ? labels : labels.substr(dot + 1);
  if (last.empty()) return false;
  if (!is_ascii_digit(last.front())) return true;
  return is_canonical_ipv4(host);
}

// https://url.spec.whatwg.org/#single-dot-path-segment or
// https://url.spec.whatwg.org/#double-dot-path-segment, any case of "%2e".
bool is_dot_segment(std::string_view s) {
  if (s.empty() || s.size() > 6 || (s[0] != '.' && s[0] != '%')) return false;
  auto is_dot = [](std::string_view d) {
    return d == "." ||
           (d.size() == 3 && d[0] == '%' && d[1] == '2' && (d[2] == 'e' || d[2] == 'E'));
  };
  if (is_dot(s)) return true;
  for (std::size_t split = 1; split < s.size(); ++split) {
    if (is_dot(s.substr(0, split)) && is_dot(s.substr(split))) return true;
  }
  return false;
}

}  // namespace

std::optional<Url> parse_simple_absolute(std::string_view input) {
  // https://url.spec.whatwg.org/#concept-basic-url-parser steps 1-3: leading
  // and trailing C0 controls and spaces are dropped, as by the full parser; an
  // input with a tab or newline anywhere goes there.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);

  // https://url.spec.whatwg.org/#scheme-start-state and
  // https://url.spec.whatwg.org/#scheme-state: the scheme, up to ":". Only a
  // special scheme other than "file" stays here, and all of those have five
  // letters at most.
  std::size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  while (++colon < input.size()) {
    char c = input[colon];
    if (c == ':') break;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  if (colon > 5 || colon >= input.size()) return std::nullopt;
  char scheme[5];
  for (std::size_t i = 0; i < colon; ++i) scheme[i] = to_ascii_lowercase(input[i]);
  const std::string_view scheme_text(scheme, colon);
  const std::optional<std::uint16_t> default_port_number = default_port(scheme_text);
  if (!is_special_scheme(scheme_text) || scheme_text == "file") return std::nullopt;

  // https://url.spec.whatwg.org/#special-authority-slashes-state: exactly two
  // slashes, after which no base is used, and the authority follows them.
  std::size_t p = colon + 1;
  if (input.size() < p + 3 || input[p] != '/' || input[p + 1] != '/') return std::nullopt;
  p += 2;
  if (input[p] == '/' || input[p] == '\\') return std::nullopt;

  // https://url.spec.whatwg.org/#authority-state,
  // https://url.spec.whatwg.org/#host-state and
  // https://url.spec.whatwg.org/#port-state: the host, then an optional port,
  // up to the path, query or fragment.
  const std::size_t host_begin = p;
  while (p < input.size() && is_plain_host_byte(input[p])) ++p;
  const std::string_view host = input.substr(host_begin, p - host_begin);
  if (host.empty() || !host_is_kept(host)) return std::nullopt;
  std::optional<std::uint16_t> port;
  if (p < input.size() && input[p] == ':') {
    const std::size_t port_begin = ++p;
    std::uint32_t value = 0;
    while (p < input.size() && is_ascii_digit(input[p])) {
      value = value * 10 + static_cast<std::uint32_t>(input[p] - '0');
      if (value > 65535) return std::nullopt;
      ++p;
    }
    if (p > port_begin && value != default_port_number) port = static_cast<std::uint16_t>(value);
  }
  if (p < input.size() && input[p] != '/' && input[p] != '?' && input[p] != '#') {
    return std::nullopt;  // user info, a bracketed or encoded host, a backslash ...
  }

  Url url;
  std::string& href = url.href_;
  href.reserve(input.size() + 8);
  href.append(scheme_text);
  href += "://";
  url.scheme_end_ = static_cast<std::uint32_t>(colon);
  url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ =
      url.host_begin_ = static_cast<std::uint32_t>(href.size());
  for (char c : host) href += to_ascii_lowercase(c);
  url.host_end_ = static_cast<std::uint32_t>(href.size());
  if (port) {
    char digits[5];
    auto written = std::to_chars(digits, digits + sizeof digits, *port);
    href += ':';
    href.append(digits, written.ptr);
  }
  url.port_ = port;
  url.has_host_ = true;

  // https://url.spec.whatwg.org/#path-start-state and
  // https://url.spec.whatwg.org/#path-state: a special URL always has a path,
  // "/" at the least.
  url.path_begin_ = static_cast<std::uint32_t>(href.size());
  if (p >= input.size() || input[p] != '/') {
    href += '/';
  } else {
    const PercentEncodeTable& encode = percent_encode_table(PercentEncodeSet::Path);
    std::size_t run = p;  // the first byte not yet written, from the leading "/"
    std::size_t segment = ++p;
    for (; p < input.size(); ++p) {
      const char c = input[p];
      if (c == '?' || c == '#') break;
      if (c == '/' || c == '\\' || c == '\t' || c == '\n' || c == '\r') {
        if (c != '/' || is_dot_segment(input.substr(segment, p - segment))) return std::nullopt;
        segment = p + 1;
        continue;
      }
      auto b = static_cast<unsigned char>(c);
      if (!encode.contains[b]) continue;
      href.append(input.data() + run, p - run);
      append_percent_encoded(href, b, PercentEncodeSet::Path);
      run = p + 1;
    }
    if (is_dot_segment(input.substr(segment, p - segment))) return std::nullopt;
    href.append(input.data() + run, p - run);
  }

  // https://url.spec.whatwg.org/#query-state, up to "#", and
  // https://url.spec.whatwg.org/#fragment-state, to the end.
  url.query_begin_ = url.fragment_begin_ = 0xFFFFFFFFu;
  // `stop` is a byte value, or -1 to copy to the end.
  auto copy_until = [&](int stop, PercentEncodeSet set) {
    const PercentEncodeTable& encode = percent_encode_table(set);
    std::size_t run = p;
    for (; p < input.size(); ++p) {
      auto b = static_cast<unsigned char>(input[p]);
      if (b == stop) break;
      if (b == '\t' || b == '\n' || b == '\r') return false;
      if (!encode.contains[b]) continue;
      href.append(input.data() + run, p - run);
      append_percent_encoded(href, b, set);
      run = p + 1;
    }
    href.append(input.data() + run, p - run);
    return true;
  };
  if (p < input.size() && input[p] == '?') {
    href += '?';
    url.query_begin_ = static_cast<std::uint32_t>(href.size());
    ++p;
    if (!copy_until('#', PercentEncodeSet::SpecialQuery)) return std::nullopt;
  }
  if (p < input.size()) {
    href += '#';
    url.fragment_begin_ = static_cast<std::uint32_t>(href.size());
    ++p;
    if (!copy_until(-1, PercentEncodeSet::Fragment)) return std::nullopt;
  }
  // The full parser reports a serialization that the offsets cannot index.
  if (href.size() > 0xFFFFFFF0u) return std::nullopt;
  return url;
}

}  // namespace talvion::url
