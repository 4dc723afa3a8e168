// URL patterns of the WHATWG URL Pattern Standard
// (https://urlpattern.spec.whatwg.org/): compiled once, immutable, shared
// between holders, and tested against parsed URLs.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace talvion::url {

// The eight components of a pattern or of a URL to test. An absent component
// of a pattern's input record is a wildcard; of a URL to test, the empty text.
// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterninit
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
};

// What one component matched: its input and its named groups (absent when
// an optional group matched nothing).
// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterncomponentresult
struct UrlPatternComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternresult
struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPatternMatcher;

class UrlPattern {
 public:
  // Made by compile_url_pattern; the matcher type is private to this layer.
  UrlPattern(std::unique_ptr<UrlPatternMatcher> matcher, std::string source);
  ~UrlPattern();
  UrlPattern(const UrlPattern&) = delete;
  UrlPattern& operator=(const UrlPattern&) = delete;

  // The text the pattern was parsed from (empty for one built from a record).
  std::string_view source() const { return source_; }

  // https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
  // True when every component of `url` is matched whole; errors, and a call
  // whose regular expressions pass their bound of work, count as no match.
  bool test(const Url& url) const;
  // https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec
  // As test(), with the components and their groups.
  std::optional<UrlPatternResult> exec(const Url& url) const;
  // Tests already-split components (absent ones as the empty text).
  std::optional<UrlPatternResult> exec(const UrlPatternInit& components) const;

  // The normalized pattern text of each component, e.g. "https", "*"
  // (https://urlpattern.spec.whatwg.org/#dom-urlpattern-protocol and the
  // getters after it), and
  // https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  std::unique_ptr<UrlPatternMatcher> matcher_;
  std::string source_;
};

// The shell's form: a constructor string without a base URL, case-sensitive,
// where a host without a port gets the empty port and an absent, empty or "/"
// pathname and an absent or empty search and hash become "*".
std::expected<std::shared_ptr<const UrlPattern>, std::string> parse_url_pattern(
    std::string_view text);

// The Standard's steps, for callers that need them without the adjustments:
// a constructor string to its component record (no base URL,
// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string) ...
std::expected<UrlPatternInit, std::string> parse_url_pattern_constructor_string(
    std::string_view text);
// ... and a component record to a compiled pattern
// (https://urlpattern.spec.whatwg.org/#url-pattern-create).
std::expected<std::shared_ptr<const UrlPattern>, std::string> compile_url_pattern(
    const UrlPatternInit& init, bool ignore_case = false, std::string source = {});

}  // namespace talvion::url
