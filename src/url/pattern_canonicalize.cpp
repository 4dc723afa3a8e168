// Each component is run through the URL parser on a stand-in URL
// ("https://dummy.invalid/"), starting and stopping at that component's state,
// as the URL Pattern Standard's canonicalization algorithms do; each function
// carries the anchor of its algorithm.
#include "url/pattern_canonicalize.h"

#include "base/char_types.h"
#include "base/try.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

// An https URL with a host and the path "/". The hostname, pathname, search and hash
// canonicalizers start from it, so the parser treats the value as part of a special URL; each one
// clears the field it wants filled.
UrlRecord dummy_url() {
  UrlRecord r;
  r.scheme = "https";
  r.host = "dummy.invalid";
  r.path = "/";
  return r;
}

// The failure message: for example, fault("port", "x") gives "invalid port 'x'".
std::string fault(std::string_view component, std::string_view value) {
  return "invalid " + std::string(component) + " '" + std::string(value) + "'";
}

std::expected<void, std::string> run(std::string_view component, std::string_view value,
                                     UrlRecord& url, StateOverride state) {
  // No base URL is passed. The parse starts at `state` and writes into the fields of `url`, which
  // the caller reads afterwards.
  auto r = basic_url_parse(value, nullptr, url, state);
  if (!r) return std::unexpected(fault(component, value));
  return {};
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Canonical canonicalize_protocol(std::string_view value) {
  // An empty component stays empty and is not parsed; every canonicalizer below that parses does
  // the same.
  if (value.empty()) return std::string();
  std::string input(value);
  // A whole URL is parsed from the scheme start state, so the value is checked and lowercased as a
  // scheme: "HTTP" gives "http".
  input += "://dummy.invalid/";
  UrlRecord url;
  auto r = basic_url_parse(input, nullptr, url, StateOverride::None);
  if (!r) return std::unexpected(fault("protocol", value));
  return url.scheme;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Canonical canonicalize_username(std::string_view value) {
  // Percent-encoding with the userinfo set has no failure case, and neither has the password's.
  return percent_encode(value, PercentEncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Canonical canonicalize_password(std::string_view value) {
  return percent_encode(value, PercentEncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Canonical canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  UrlRecord url = dummy_url();
  // The given protocol decides whether the value is parsed as a special host or an opaque one. The
  // host is reset so that only what the parse sets comes back.
  if (protocol && !protocol->empty()) url.scheme = *protocol;
  url.host.reset();
  TRY(run("hostname", value, url, StateOverride::Hostname));
  return url.host.value_or("");
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Canonical canonicalize_ipv6_hostname(std::string_view value) {
  // Only the characters are checked and lowercased, not the address's structure: "[::AB]" gives
  // "[::ab]".
  std::string out;
  for (char c : value) {
    if (!base::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return std::unexpected(fault("hostname", value));
    }
    out += base::to_ascii_lowercase(c);
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  UrlRecord url;
  // With a scheme set, the parser drops that scheme's default port: "443" with protocol "https"
  // leaves no port and gives "".
  if (protocol && !protocol->empty()) url.scheme = *protocol;
  TRY(run("port", value, url, StateOverride::Port));
  return url.port ? std::to_string(*url.port) : std::string();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Canonical canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  bool leading_slash = value.front() == '/';
  // A path without a leading "/" is parsed behind "/-" so the path start state reads it as one
  // path; the two added bytes are cut off afterwards, so "foo" becomes "/-foo" and then "foo".
  std::string input = leading_slash ? "" : "/-";
  input += value;
  UrlRecord url = dummy_url();
  url.path.clear();
  TRY(run("pathname", input, url, StateOverride::PathStart));
  if (!leading_slash) return url.path.substr(std::min<std::size_t>(2, url.path.size()));
  return url.path;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Canonical canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord url = dummy_url();
  url.path.clear();
  // The record is marked as having an opaque path, and parsing starts in the opaque path state.
  url.opaque_path = true;
  TRY(run("pathname", value, url, StateOverride::OpaquePath));
  return url.path;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Canonical canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord url = dummy_url();
  // An empty query is made present so the query state appends to it; value_or covers a parse that
  // leaves none. The hash below works the same way with the fragment.
  url.query.emplace();
  TRY(run("search", value, url, StateOverride::Query));
  return url.query.value_or("");
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Canonical canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord url = dummy_url();
  url.fragment.emplace();
  TRY(run("hash", value, url, StateOverride::Fragment));
  return url.fragment.value_or("");
}

}  // namespace talvion::url
