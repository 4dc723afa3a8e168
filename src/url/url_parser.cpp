// The basic URL parser of the URL Standard, as one state machine over the
// input bytes. Non-ASCII bytes are only ever percent-encoded or handed to the
// host parser, so working on UTF-8 bytes gives the same result as on code points.
// https://url.spec.whatwg.org/#concept-basic-url-parser
//
// Each state below carries the anchor of its section in the standard, and the
// branches carry the numbers of the steps they implement. Validation errors
// are not reported, so the steps that only report one have no code. Where
// several steps would append one byte per turn of the loop, a state takes the
// whole run of bytes it would append at once and moves the pointer to its last
// byte, which gives the same result in fewer turns.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/char_types.h"
#include "base/try.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

// One value per state of the standard, in its order.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The EOF code point: what `c` is once the pointer is past the last byte.
constexpr int END = -1;

// The code point checks take `c` as a byte value or END; END and bytes past
// ASCII, as a char, are no letter or digit.
using base::is_ascii_alpha;
using base::is_ascii_digit;
using base::to_ascii_lowercase;

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
  return s == "." || base::equals_ignoring_ascii_case(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  return s == ".." || base::equals_ignoring_ascii_case(s, ".%2e") ||
         base::equals_ignoring_ascii_case(s, "%2e.") ||
         base::equals_ignoring_ascii_case(s, "%2e%2e");
}

// The path is kept serialized ("/a/b"), and the standard only ever asks
// whether it has no segment or exactly one.
bool path_is_single_segment(const std::string& path) {
  return !path.empty() && path.find('/', 1) == std::string::npos;
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && path_is_single_segment(url.path) &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  std::size_t slash = url.path.rfind('/');
  if (slash != std::string::npos) url.path.resize(slash);
}

// A "?" or "#" starts an empty query or fragment and moves to its state;
// whether `c` was one of them.
bool enter_query_or_fragment(int c, UrlRecord& url, State& state) {
  if (c == '?') {
    url.query.emplace();
    state = State::Query;
  } else if (c == '#') {
    url.fragment.emplace();
    state = State::Fragment;
  } else {
    return false;
  }
  return true;
}

// Whether `c` ends the authority, its host or its port: the EOF code point,
// "/", "?", "#", or "\\" in a special URL.
bool ends_authority(int c, bool special) {
  return c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// https://url.spec.whatwg.org/#special-scheme and
// https://url.spec.whatwg.org/#default-port
// Both look at the length first: most schemes are compared once or not at all.
bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws";
    case 3:
      return scheme == "wss" || scheme == "ftp";
    case 4:
      return scheme == "http" || scheme == "file";
    case 5:
      return scheme == "https";
    default:
      return false;
  }
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "wss") return 443;
      if (scheme == "ftp") return 21;
      break;
    case 4:
      if (scheme == "http") return 80;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::expected<void, UrlParseErrorKind> basic_url_parse(std::string_view raw, const BaseUrl* base,
                                                       UrlRecord& url,
                                                       StateOverride state_override) {
  using K = UrlParseErrorKind;
  const bool overriding = state_override != StateOverride::None;
  // 1. Without an override, leading and trailing C0 controls and spaces go.
  if (!overriding) {
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  }
  // 2-3. Tabs and newlines are dropped; only an input that has them is copied.
  std::string cleaned;
  std::string_view input = raw;
  for (char c : raw) {
    if (is_tab_or_newline(c)) {
      cleaned.reserve(raw.size());
      for (char d : raw) {
        if (!is_tab_or_newline(d)) cleaned += d;
      }
      input = cleaned;
      break;
    }
  }

  // 4. The state override, or the scheme start state.
  State state = State::SchemeStart;
  switch (state_override) {
    case StateOverride::None:
      break;
    case StateOverride::Hostname:
      state = State::Host;
      break;
    case StateOverride::Port:
      state = State::Port;
      break;
    case StateOverride::PathStart:
      state = State::PathStart;
      break;
    case StateOverride::OpaquePath:
      state = State::OpaquePath;
      break;
    case StateOverride::Query:
      state = State::Query;
      break;
    case StateOverride::Fragment:
      state = State::Fragment;
      break;
  }

  // 5. Only UTF-8 is supported, so there is no output encoding to choose.
  // 6-8.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = is_special_scheme(url.scheme);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());

  // 9. `p` is the pointer and `c` the byte it points to. Each turn runs one
  // state; the loop then moves the pointer on by one, or stops once the state
  // has run with the pointer on the EOF code point. A state that "decreases the
  // pointer by 1" (`--p`) thus has its byte read again by the next state, and
  // `p = q - 1` makes the next turn start at byte `q`.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[p]) : END;
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };

    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          // 1.
          buffer += to_ascii_lowercase(c);
          state = State::Scheme;
        } else {
          // 2. No scheme: the no scheme state reads this byte again. (Step 3,
          // the failure with an override, cannot happen: no override starts here.)
          state = State::NoScheme;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          // 1. The whole run of scheme bytes, lowercased.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char d = input[q];
            if (!is_ascii_alpha(d) && !is_ascii_digit(d) && d != '+' && d != '-' && d != '.') break;
            ++q;
          }
          const std::size_t from = buffer.size();
          buffer.append(input.substr(p, q - p));
          for (std::size_t i = from; i < buffer.size(); ++i)
            buffer[i] = to_ascii_lowercase(buffer[i]);
          p = q - 1;
        } else if (c == ':') {
          // 2. (Steps 2.1 and 2.3 are for a scheme state override, which this
          // parser does not offer.)
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            // 2.5
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            // 2.6
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            // 2.7
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            // 2.8. Skips the "/" that follows the ":".
            state = State::PathOrAuthority;
            ++p;
          } else {
            // 2.9
            url.path.clear();
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // 3. What was read is not a scheme after all: start over from the
          // first byte in the no scheme state. The loop's ++p makes -1 into 0.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        // 1.
        if (!base || (base->opaque_path && c != '#'))
          return std::unexpected(K::RelativeUrlWithoutBase);
        if (base->opaque_path && c == '#') {
          // 2.
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          // 3. The relative state reads this byte again.
          state = State::Relative;
          --p;
        } else {
          // 4. The file state reads this byte again.
          state = State::File;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          // 1. Skips the second "/".
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          // 2. Not "//": the relative state reads this byte again.
          state = State::Relative;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          // 1.
          state = State::Authority;
        } else {
          // 2. The byte starts the path: the path state reads it again.
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // 1-2. (The base's scheme is not "file": that goes to the file state.)
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          // 3-4.
          state = State::RelativeSlash;
        } else {
          // 5.1
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // 5.2-5.3
          if (!enter_query_or_fragment(c, url, state) && c != END) {
            // 5.4. The byte starts a path relative to the base's: the path
            // state reads it again.
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          // 1.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          // 2.
          state = State::Authority;
        } else {
          // 3. A path below the base's authority: the path state reads this
          // byte again.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          // 1. Skips the second "/".
          ++p;
        } else {
          // 2. Missing slashes are tolerated: the next state reads this byte again.
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          // 1. The first byte of the authority: the authority state reads it again.
          state = State::Authority;
          --p;
        }
        // 2. Any further slashes are skipped.
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (c == '@') {
          // 1. The buffer is user info. An earlier "@" belongs to it too and
          // goes in front as "%40".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(b), PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_authority(c, special)) {
          // 2. The end of the authority. The buffer holds what followed the
          // last "@" (or all of it): step back over it and this byte, so that
          // the host state reads it again from its first byte. The buffer's
          // length is in bytes, as the pointer is.
          if (at_sign_seen && buffer.empty()) return std::unexpected(K::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // 3. Every byte up to the next one that steps 1-2 act on.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char d = input[q];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++q;
          }
          buffer.append(input.substr(p, q - p));
          p = q - 1;
        }
        break;

      // https://url.spec.whatwg.org/#host-state (also the hostname state)
      // Step 1 (a "file" URL under an override goes to the file host state) is
      // not implemented: an override always parses the host here.
      case State::Host:
        if (c == ':' && !inside_brackets) {
          // 2. The host ends at a port.
          if (buffer.empty()) return std::unexpected(K::EmptyHost);
          if (state_override == StateOverride::Hostname) return std::unexpected(K::InvalidPort);
          url.host = TRY(parse_host(buffer, !special));
          buffer.clear();
          state = State::Port;
        } else if (ends_authority(c, special)) {
          // 3. The host ends without a port: the path start state reads this
          // byte again.
          --p;
          if (special && buffer.empty()) return std::unexpected(K::EmptyHost);
          if (overriding && buffer.empty() &&
              (!url.username.empty() || !url.password.empty() || url.port)) {
            return {};
          }
          url.host = TRY(parse_host(buffer, !special));
          buffer.clear();
          state = State::PathStart;
          if (overriding) return {};
        } else {
          // 4. Every byte up to the next one that steps 2-3 act on, with the
          // brackets of an IPv6 address tracked on the way.
          std::ptrdiff_t q = p;
          while (q < n) {
            const char d = input[q];
            if ((d == ':' && !inside_brackets) || d == '/' || d == '?' || d == '#' ||
                (special && d == '\\')) {
              break;
            }
            if (d == '[') inside_brackets = true;
            if (d == ']') inside_brackets = false;
            ++q;
          }
          buffer.append(input.substr(p, q - p));
          p = q - 1;
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (is_ascii_digit(c)) {
          // 1.
          buffer += static_cast<char>(c);
        } else if (ends_authority(c, special) || overriding) {
          // 2.1. Fails as soon as the value passes 65535, so it cannot overflow.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::unexpected(K::InvalidPort);
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
            if (overriding) return {};
          }
          // 2.2
          if (overriding) return std::unexpected(K::InvalidPort);
          // 2.3. The path start state reads the delimiter again.
          state = State::PathStart;
          --p;
        } else {
          // 3.
          return std::unexpected(K::InvalidPort);
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1-2.
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          // 3.
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          // 4.1
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          // 4.2-4.3
          if (!enter_query_or_fragment(c, url, state) && c != END) {
            // 4.4. A path relative to the base's (or, from a drive letter, a
            // new one): the path state reads this byte again.
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          // 5. No base to resolve against: the path state reads this byte again.
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          // 1.
          state = State::FileHost;
        } else {
          // 2.1. The base's host, and its drive letter unless the input has one.
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              std::string_view base_path = base->path;
              std::size_t end = base_path.find('/', 1);
              std::string_view first =
                  base_path.empty()
                      ? std::string_view()
                      : base_path.substr(
                            1, end == std::string_view::npos ? std::string_view::npos : end - 1);
              if (!base_path.empty() && is_normalized_windows_drive_letter(first)) {
                url.path += '/';
                url.path += first;
              }
            }
          }
          // 2.2. The path state reads this byte again.
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1. The end of the host: the next state reads this byte again.
          --p;
          if (is_windows_drive_letter(buffer)) {
            // 1.1. "file://C:/": no host. The drive letter stays in the buffer
            // and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            // 1.2
            url.host.emplace();
            state = State::PathStart;
          } else {
            // 1.3
            std::string host = TRY(parse_host(buffer, !special));
            if (host == "localhost") host.clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          // 2.
          buffer += static_cast<char>(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (special) {
          // 1. A leading slash is taken; any other byte starts the first
          // segment, and the path state reads it again.
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!overriding && enter_query_or_fragment(c, url, state)) {
          // 2-3.
        } else if (c != END) {
          // 4. As in step 1, with "/" the only slash.
          state = State::Path;
          if (c != '/') --p;
        } else if (overriding && !url.host) {
          // 5. One empty segment.
          url.path += '/';
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        if (c == END || c == '/' || (special && c == '\\') ||
            (!overriding && (c == '?' || c == '#'))) {
          // 1. The end of a segment. Appending a segment to the serialized
          // path is appending "/" and the segment.
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            // 1.2. ".." leaves an empty last segment unless a slash follows.
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer) && !slash) {
            // 1.3
            url.path += '/';
          } else if (!is_single_dot(buffer)) {
            // 1.4
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          // 1.5-1.7
          buffer.clear();
          enter_query_or_fragment(c, url, state);
        } else {
          // 2. The segment's bytes up to the next delimiter.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char d = input[q];
            if (d == '/' || (special && d == '\\') || (!overriding && (d == '?' || d == '#'))) {
              break;
            }
            ++q;
          }
          append_percent_encoded(buffer, input.substr(p, q - p), PercentEncodeSet::Path);
          p = q - 1;
        }
        break;

      // https://url.spec.whatwg.org/#opaque-path-state
      case State::OpaquePath:
        if (enter_query_or_fragment(c, url, state)) {
          // 1-2.
        } else if (c == ' ') {
          // 3. A space before a query or fragment is encoded: should they be
          // removed later, the path must not end in a space that a new parse
          // would strip.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.path += "%20";
          } else {
            url.path += ' ';
          }
        } else if (c != END) {
          // 4.
          append_percent_encoded(url.path, static_cast<unsigned char>(c),
                                 PercentEncodeSet::C0Control);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      // The encoding is always UTF-8 (step 1), so each byte is percent-encoded
      // straight into the query instead of being buffered until step 2.
      case State::Query:
        if (!url.query) url.query.emplace();
        if ((!overriding && c == '#') || c == END) {
          // 2.4
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // 3. Up to the fragment (or the end).
          std::ptrdiff_t q = p + 1;
          while (q < n && (overriding || input[q] != '#')) ++q;
          append_percent_encoded(
              *url.query, input.substr(p, q - p),
              special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
          p = q - 1;
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (!url.fragment) url.fragment.emplace();
        if (c != END) {
          // 1. The rest of the input; the next turn reads the EOF code point.
          append_percent_encoded(*url.fragment, input.substr(p), PercentEncodeSet::Fragment);
          p = n - 1;
        }
        break;
    }
    // The state ran with the pointer on the EOF code point and did not step back.
    if (p >= n) break;
  }
  // 10.
  return {};
}

std::expected<Url, UrlParseError> parse_url(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UrlParseError{UrlParseErrorKind::Overflow});
  }
  if (auto simple = parse_simple_absolute(input)) return std::move(*simple);
  UrlRecord url;
  BaseUrl base_record;
  if (base) base_record = base_of(*base);
  auto result = basic_url_parse(input, base ? &base_record : nullptr, url, StateOverride::None);
  if (!result) return std::unexpected(UrlParseError{result.error()});
  // A serialization beyond 4 GB cannot be indexed by the 32-bit offsets.
  std::size_t size = url.scheme.size() + url.username.size() + url.password.size() +
                     (url.host ? url.host->size() : 0) + url.path.size() +
                     (url.query ? url.query->size() : 0) +
                     (url.fragment ? url.fragment->size() : 0) + 32;
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UrlParseError{UrlParseErrorKind::Overflow});
  }
  return make_url(url);
}

}  // namespace talvion::url
