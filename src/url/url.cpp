// URL serialization, component accessors, origins and the parse failure texts.
#include "url/url.h"

#include <string>
#include <string_view>

#include "url/url_record.h"

namespace talvion::url {
namespace {
// Marks a query or fragment offset as absent, the same value as the defaults of `Url`'s offset
// fields.
constexpr std::uint32_t NPOS = 0xFFFFFFFFu;

// A failure kind's debug form (its name) and display text. The switch has no
// default, so the compiler flags a kind that has no texts.
struct ErrorTexts {
  std::string_view debug_form;
  std::string_view display_text;
};
// Each enumerator returns from its own case; the final return is reached only for a value outside
// the enumerators.
ErrorTexts error_texts(UrlParseErrorKind kind) {
  switch (kind) {
    case UrlParseErrorKind::EmptyHost:
      return {"EmptyHost", "empty host"};
    case UrlParseErrorKind::IdnaError:
      return {"IdnaError", "invalid international domain name"};
    case UrlParseErrorKind::InvalidPort:
      return {"InvalidPort", "invalid port number"};
    case UrlParseErrorKind::InvalidIpv4Address:
      return {"InvalidIpv4Address", "invalid IPv4 address"};
    case UrlParseErrorKind::InvalidIpv6Address:
      return {"InvalidIpv6Address", "invalid IPv6 address"};
    case UrlParseErrorKind::InvalidDomainCharacter:
      return {"InvalidDomainCharacter", "invalid domain character"};
    case UrlParseErrorKind::RelativeUrlWithoutBase:
      return {"RelativeUrlWithoutBase", "relative URL without a base"};
    case UrlParseErrorKind::Overflow:
      return {"Overflow", "URLs more than 4 GB are not supported"};
  }
  return {"Unknown", "unknown URL parse error"};
}

}  // namespace

std::string_view UrlParseError::debug_form() const { return error_texts(kind).debug_form; }
std::string_view UrlParseError::display_text() const { return error_texts(kind).display_text; }

// Every accessor slices `href_` with the offsets recorded when the Url was built, so each view
// lives only as long as the Url that returned it.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}
std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}
std::string_view Url::host() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}
std::string_view Url::path() const {
  std::uint32_t end = query_begin_ != NPOS      ? query_begin_ - 1
                      : fragment_begin_ != NPOS ? fragment_begin_ - 1
                                                : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_begin_, end - path_begin_);
}
std::optional<std::string_view> Url::query() const {
  if (query_begin_ == NPOS) return std::nullopt;
  std::uint32_t end =
      fragment_begin_ != NPOS ? fragment_begin_ - 1 : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_begin_, end - query_begin_);
}
std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == NPOS) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_);
}
bool Url::is_special() const { return is_special_scheme(scheme()); }

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  std::string_view s = scheme();
  // A blob URL takes the origin of the URL parsed from its path, and only when that URL is http or
  // https; anything else, including a parse failure, is opaque.
  if (s == "blob") {
    auto inner = parse_url(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

// Builds the serialization (https://url.spec.whatwg.org/#concept-url-serializer)
// and records where each component sits in it.
class UrlBuilder {
 public:
  // Appends the components in serialization order and records each offset right after its
  // delimiter is written, so the accessors' slices match `href_`. The extra 16 reserved bytes
  // cover the delimiters and the port digits.
  static Url build(const UrlRecord& r) {
    Url u;
    std::string& h = u.href_;
    h.reserve(r.scheme.size() + r.username.size() + r.password.size() +
              (r.host ? r.host->size() : 0) + r.path.size() + (r.query ? r.query->size() : 0) +
              (r.fragment ? r.fragment->size() : 0) + 16);
    h += r.scheme;
    u.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h += ':';
    if (r.host) {
      h += "//";
      u.username_begin_ = static_cast<std::uint32_t>(h.size());
      h += r.username;
      u.username_end_ = static_cast<std::uint32_t>(h.size());
      // Without a password, the password range is empty and sits at the end of the username.
      u.password_begin_ = u.password_end_ = u.username_end_;
      if (!r.password.empty()) {
        h += ':';
        u.password_begin_ = static_cast<std::uint32_t>(h.size());
        h += r.password;
        u.password_end_ = static_cast<std::uint32_t>(h.size());
      }
      // "@" is written only when there is user info, so a bare host follows "//" directly.
      if (!r.username.empty() || !r.password.empty()) h += '@';
      u.host_begin_ = static_cast<std::uint32_t>(h.size());
      h += *r.host;
      u.host_end_ = static_cast<std::uint32_t>(h.size());
      if (r.port) {
        h += ':';
        h += std::to_string(*r.port);
      }
    } else {
      // Without a host, every authority offset collapses to the position just after ":", so the
      // username, password and host views are all empty.
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ =
          u.host_end_ = static_cast<std::uint32_t>(h.size());
      // "/." keeps a path that starts with an empty segment from reading as a host.
      if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
    }
    u.path_begin_ = static_cast<std::uint32_t>(h.size());
    h += r.path;
    // Both offsets are reset to NPOS first; each one is set only if its component exists, which is
    // how `query()` and `fragment()` report absence.
    u.query_begin_ = u.fragment_begin_ = NPOS;
    if (r.query) {
      h += '?';
      u.query_begin_ = static_cast<std::uint32_t>(h.size());
      h += *r.query;
    }
    if (r.fragment) {
      h += '#';
      u.fragment_begin_ = static_cast<std::uint32_t>(h.size());
      h += *r.fragment;
    }
    u.port_ = r.port;
    u.has_host_ = r.host.has_value();
    u.opaque_path_ = r.opaque_path;
    return u;
  }
};

Url make_url(const UrlRecord& record) { return UrlBuilder::build(record); }

// Takes each component through the accessors; the fragment is not copied, and the host is set only
// when the URL has one.
BaseUrl base_of(const Url& url) {
  BaseUrl b;
  b.scheme = url.scheme();
  b.username = url.username();
  b.password = url.password();
  if (url.has_host()) b.host = url.host();
  b.port = url.port();
  b.path = url.path();
  b.opaque_path = url.has_opaque_path();
  b.query = url.query();
  return b;
}

}  // namespace talvion::url
