// The basic URL parser of the URL Standard, as one state machine over the
// input bytes. Non-ASCII bytes are only ever percent-encoded or handed to the
// host parser, so working on UTF-8 bytes gives the same result as on code points.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "url/url_record.h"

namespace talvion::url {
namespace {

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

constexpr int END = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The number of segments is only ever compared with 0 and 1.
bool path_is_single_segment(const std::string& path) {
  return !path.empty() && path.find('/', 1) == std::string::npos;
}

void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && path_is_single_segment(url.path) &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  std::size_t slash = url.path.rfind('/');
  if (slash != std::string::npos) url.path.resize(slash);
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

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
  if (!overriding) {
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  }
  // Tabs and newlines are dropped; only an input that has them is copied.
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

  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = is_special_scheme(url.scheme);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[p]) : END;
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };

    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          // The run of scheme bytes, lowercased, at once.
          std::ptrdiff_t q = p + 1;
          while (q < n) {
            const char d = input[q];
            if (!is_alpha(d) && !is_digit(d) && d != '+' && d != '-' && d != '.') break;
            ++q;
          }
          const std::size_t from = buffer.size();
          buffer.append(input.substr(p, q - p));
          for (std::size_t i = from; i < buffer.size(); ++i) buffer[i] = to_lower(buffer[i]);
          p = q - 1;
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.path.clear();
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base || (base->opaque_path && c != '#'))
          return std::unexpected(K::RelativeUrlWithoutBase);
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != END) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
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
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(K::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Up to the next byte this state acts on, at once.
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

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(K::EmptyHost);
          if (state_override == StateOverride::Hostname) return std::unexpected(K::InvalidPort);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::unexpected(K::EmptyHost);
          if (overriding && buffer.empty() &&
              (!url.username.empty() || !url.password.empty() || url.port)) {
            return {};
          }
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
          if (overriding) return {};
        } else {
          // Up to the next byte this state acts on, at once.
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

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   overriding) {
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
          if (overriding) return std::unexpected(K::InvalidPort);
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(K::InvalidPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != END) {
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
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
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
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!overriding && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!overriding && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --p;
        } else if (overriding && !url.host) {
          url.path += '/';
        }
        break;

      case State::Path:
        if (c == END || c == '/' || (special && c == '\\') ||
            (!overriding && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer) && !slash) {
            url.path += '/';
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // The segment's bytes up to the next delimiter, at once.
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

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.path += "%20";
          } else {
            url.path += ' ';
          }
        } else if (c != END) {
          append_percent_encoded(url.path, static_cast<unsigned char>(c),
                                 PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (!url.query) url.query.emplace();
        if ((!overriding && c == '#') || c == END) {
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Up to the fragment (or the end), at once.
          std::ptrdiff_t q = p + 1;
          while (q < n && (overriding || input[q] != '#')) ++q;
          append_percent_encoded(
              *url.query, input.substr(p, q - p),
              special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
          p = q - 1;
        }
        break;

      case State::Fragment:
        if (!url.fragment) url.fragment.emplace();
        if (c != END) {
          append_percent_encoded(*url.fragment, input.substr(p), PercentEncodeSet::Fragment);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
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
