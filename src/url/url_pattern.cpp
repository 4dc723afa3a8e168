// Compiling URL patterns to one regular expression per component (ICU's
// engine, which keeps its backtracking state on the heap under a limit, and
// whose work one call may spend is bounded, see match_budget.h) and testing
// URLs against them, after the URL Pattern Standard
// (https://urlpattern.spec.whatwg.org/): each step below carries the anchor
// of the algorithm it implements.
#include "url/url_pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/try.h"
#include "url/match_budget.h"
#include "url/pattern_canonicalize.h"
#include "url/pattern_parts.h"
#include "url/pattern_program.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

// The backtracking memory of one component match.
constexpr int32_t MATCH_STACK_LIMIT = 64 << 20;

// A component's regular expression, compiled when first needed: test() only
// needs it for custom regular expressions (compiled at once, to check them),
// exec() always. The pattern is shared between threads, hence the once flag.
struct LazyRegexp {
  std::string source;
  bool ignore_case = false;
  std::once_flag once;
  std::unique_ptr<icu::RegexPattern> compiled;

  const icu::RegexPattern* get() {
    std::call_once(once, [this] {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse_error;
      compiled.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source),
                                                ignore_case ? UREGEX_CASE_INSENSITIVE : 0,
                                                parse_error, status));
      if (U_FAILURE(status)) compiled.reset();
    });
    return compiled.get();
  }
};

struct Component {
  std::string pattern;
  std::unique_ptr<LazyRegexp> regexp;
  std::vector<std::string> names;
  // Groups written "(x)?": an empty capture there is an unmatched group, as in
  // JavaScript, whose engine rejects an optional iteration that matches nothing.
  std::vector<bool> empty_is_unmatched;
  bool has_regexp_groups = false;
  // Tests components without custom regular expressions; exec() takes the
  // groups from the regular expression.
  std::optional<PatternProgram> program;
};

// Escapes that JavaScript's Unicode-mode regular expressions accept; ICU
// accepts more (such as "\\H"), which the pattern syntax must refuse.
bool has_only_known_escapes(std::string_view regexp) {
  constexpr std::string_view ALLOWED = "dDwWsSbBnrtfv0cxupPk123456789^$\\.*+?()[]{}|/-";
  for (std::size_t i = 0; i < regexp.size(); ++i) {
    if (regexp[i] != '\\') continue;
    if (i + 1 >= regexp.size() || ALLOWED.find(regexp[i + 1]) == std::string_view::npos) {
      return false;
    }
    ++i;
  }
  return true;
}

// https://urlpattern.spec.whatwg.org/#compile-a-component: the part list, its regular
// expression and name list, and its pattern string.
std::expected<Component, std::string> compile_component(std::string_view input,
                                                        const EncodingCallback& encode,
                                                        const PatternOptions& options) {
  const std::vector<PatternPart> parts = TRY(parse_pattern_string(input, options, encode));
  Component c;
  for (const PatternPart& p : parts) {
    if (p.type == PartType::Regexp && !has_only_known_escapes(p.value)) {
      return std::unexpected("invalid regular expression '" + p.value + "'");
    }
    if (p.type != PartType::FixedText) {
      c.empty_is_unmatched.push_back(p.modifier == PartModifier::Optional && p.prefix.empty() &&
                                     p.suffix.empty());
    }
  }
  c.regexp = std::make_unique<LazyRegexp>();
  c.regexp->source = generate_regexp(parts, options, c.names);
  c.regexp->ignore_case = options.ignore_case;
  c.pattern = generate_pattern_string(parts, options);
  for (const PatternPart& p : parts) c.has_regexp_groups |= p.type == PartType::Regexp;
  if (!c.has_regexp_groups) {
    c.program.emplace(parts, options);
  } else if (!c.regexp->get()) {
    return std::unexpected("invalid regular expression in '" + std::string(input) + "'");
  }
  return c;
}

std::optional<UrlPatternComponentResult> match_component(const Component& c, std::string_view input,
                                                         MatchBudget& budget);

// Whether the whole input matches, by the linear matcher where there is one.
bool component_matches(const Component& c, std::string_view input, MatchBudget& budget) {
  return c.program ? c.program->matches(input) : match_component(c, input, budget).has_value();
}

// Matches the whole input; nothing on no match, on an engine error or once
// the call's budget is spent. The groups as
// https://urlpattern.spec.whatwg.org/#create-a-component-match-result makes them.
std::optional<UrlPatternComponentResult> match_component(const Component& c, std::string_view input,
                                                         MatchBudget& budget) {
  const icu::RegexPattern* regexp = c.regexp->get();
  if (!regexp || input.size() > 0x7FFFFFFF || budget.spent()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  std::unique_ptr<icu::RegexMatcher> m(regexp->matcher(text, status));
  if (U_FAILURE(status) || !m) return std::nullopt;
  m->setStackLimit(MATCH_STACK_LIMIT, status);
  m->setMatchCallback(&MatchBudget::take_unit, &budget, status);
  if (U_FAILURE(status)) return std::nullopt;
  bool matched = m->matches(status);
  if (U_FAILURE(status) || !matched) return std::nullopt;
  UrlPatternComponentResult result;
  result.input = input;
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    int32_t group = static_cast<int32_t>(i + 1);
    if (m->start(group, status) < 0 || U_FAILURE(status)) {
      result.groups[c.names[i]] = std::nullopt;
      status = U_ZERO_ERROR;
      continue;
    }
    std::string value;
    m->group(group, status).toUTF8String(value);
    if (value.empty() && c.empty_is_unmatched[i]) {
      result.groups[c.names[i]] = std::nullopt;
    } else {
      result.groups[c.names[i]] = std::move(value);
    }
  }
  return result;
}

// Whether the protocol component matches one of the special schemes:
// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool matches_a_special_scheme(const Component& protocol) {
  MatchBudget budget(0);
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (component_matches(protocol, scheme, budget)) return true;
  }
  return false;
}

// https://urlpattern.spec.whatwg.org/#default-options and
// https://urlpattern.spec.whatwg.org/#hostname-options
const PatternOptions DEFAULT_OPTIONS{"", "", false};
const PatternOptions HOSTNAME_OPTIONS{".", "", false};

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool is_ipv6_hostname_pattern(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

}  // namespace

class UrlPatternMatcher {
 public:
  std::array<Component, 8> components;  // protocol .. hash, in URL order

  // https://urlpattern.spec.whatwg.org/#url-pattern-match, from its step that matches each
  // component's regular expression against its input.
  std::optional<UrlPatternResult> exec(const std::array<std::string_view, 8>& inputs) const {
    MatchBudget budget(total_size(inputs));
    UrlPatternResult r;
    std::array<UrlPatternComponentResult*, 8> out = {&r.protocol, &r.username, &r.password,
                                                     &r.hostname, &r.port,     &r.pathname,
                                                     &r.search,   &r.hash};
    for (std::size_t i = 0; i < 8; ++i) {
      auto m = match_component(components[i], inputs[i], budget);
      if (!m) return std::nullopt;
      *out[i] = std::move(*m);
    }
    return r;
  }

  // The same answer as exec() without the groups
  // (https://urlpattern.spec.whatwg.org/#dom-urlpattern-test).
  bool test(const std::array<std::string_view, 8>& inputs) const {
    MatchBudget budget(total_size(inputs));
    for (std::size_t i = 0; i < 8; ++i) {
      if (!component_matches(components[i], inputs[i], budget)) return false;
    }
    return true;
  }

 private:
  static std::size_t total_size(const std::array<std::string_view, 8>& inputs) {
    std::size_t size = 0;
    for (std::string_view input : inputs) size += input.size();
    return size;
  }
};

std::expected<bool, std::string> protocol_pattern_matches_special_scheme(
    std::string_view protocol_pattern) {
  const Component c =
      TRY(compile_component(protocol_pattern, canonicalize_protocol, DEFAULT_OPTIONS));
  return matches_a_special_scheme(c);
}

UrlPattern::UrlPattern(std::unique_ptr<UrlPatternMatcher> matcher, std::string source)
    : matcher_(std::move(matcher)), source_(std::move(source)) {}
UrlPattern::~UrlPattern() = default;

const std::string& UrlPattern::protocol() const { return matcher_->components[0].pattern; }
const std::string& UrlPattern::username() const { return matcher_->components[1].pattern; }
const std::string& UrlPattern::password() const { return matcher_->components[2].pattern; }
const std::string& UrlPattern::hostname() const { return matcher_->components[3].pattern; }
const std::string& UrlPattern::port() const { return matcher_->components[4].pattern; }
const std::string& UrlPattern::pathname() const { return matcher_->components[5].pattern; }
const std::string& UrlPattern::search() const { return matcher_->components[6].pattern; }
const std::string& UrlPattern::hash() const { return matcher_->components[7].pattern; }
bool UrlPattern::has_regexp_groups() const {
  for (const Component& c : matcher_->components) {
    if (c.has_regexp_groups) return true;
  }
  return false;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  std::string port = url.port() ? std::to_string(*url.port()) : "";
  return matcher_->exec({url.scheme(), url.username(), url.password(), url.host(), port, url.path(),
                         url.query().value_or(""), url.fragment().value_or("")});
}

bool UrlPattern::test(const Url& url) const {
  std::string port = url.port() ? std::to_string(*url.port()) : "";
  return matcher_->test({url.scheme(), url.username(), url.password(), url.host(), port, url.path(),
                         url.query().value_or(""), url.fragment().value_or("")});
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& init) const {
  // The record's components are canonicalized as a URL's would be; one that
  // cannot be is no match (https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit with the
  // type "url", and https://urlpattern.spec.whatwg.org/#url-pattern-match's step that catches its
  // failure).
  std::string protocol, username, password, hostname, port, pathname, search, hash;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    auto c = canonicalize_protocol(v);
    if (!c) return std::nullopt;
    protocol = std::move(*c);
  }
  auto set = [](std::string& out, const Canonical& c) {
    if (!c) return false;
    out = *c;
    return true;
  };
  if (init.username && !set(username, canonicalize_username(*init.username))) return std::nullopt;
  if (init.password && !set(password, canonicalize_password(*init.password))) return std::nullopt;
  if (init.hostname && !set(hostname, canonicalize_hostname(*init.hostname, protocol))) {
    return std::nullopt;
  }
  if (init.port && !set(port, canonicalize_port(*init.port, protocol))) return std::nullopt;
  if (init.pathname) {
    Canonical c = protocol.empty() || is_special_scheme(protocol)
                      ? canonicalize_pathname(*init.pathname)
                      : canonicalize_opaque_pathname(*init.pathname);
    if (!set(pathname, c)) return std::nullopt;
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (!v.empty() && v.front() == '?') v.remove_prefix(1);
    if (!set(search, canonicalize_search(v))) return std::nullopt;
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v.front() == '#') v.remove_prefix(1);
    if (!set(hash, canonicalize_hash(v))) return std::nullopt;
  }
  return matcher_->exec({protocol, username, password, hostname, port, pathname, search, hash});
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create, from its step that processes the
// record (with the type "pattern"): absent components match anything.
std::expected<std::shared_ptr<const UrlPattern>, std::string> compile_url_pattern(
    const UrlPatternInit& init, bool ignore_case, std::string source) {
  // Absent components match anything.
  UrlPatternInit p = init;
  for (std::optional<std::string>* c : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port,
                                        &p.pathname, &p.search, &p.hash}) {
    if (!*c) *c = "*";
  }
  // A pattern record's protocol may end in ":", its search start with "?" and its hash with "#".
  if (!p.protocol->empty() && p.protocol->back() == ':') p.protocol->pop_back();
  if (!p.search->empty() && p.search->front() == '?') p.search->erase(0, 1);
  if (!p.hash->empty() && p.hash->front() == '#') p.hash->erase(0, 1);
  if (is_special_scheme(*p.protocol)) {
    auto d = default_port(*p.protocol);
    if (d && *p.port == std::to_string(*d)) p.port = "";
  }

  auto matcher = std::make_unique<UrlPatternMatcher>();
  auto& c = matcher->components;
  PatternOptions compile_options = DEFAULT_OPTIONS;
  compile_options.ignore_case = ignore_case;
  auto hostname_encode = [](std::string_view v) { return canonicalize_hostname(v); };
  auto port_encode = [](std::string_view v) { return canonicalize_port(v); };
  struct Step {
    const std::string& input;
    EncodingCallback encode;
    const PatternOptions* options;
  };
  const Step first[] = {
      {*p.protocol, canonicalize_protocol, &DEFAULT_OPTIONS},
      {*p.username, canonicalize_username, &DEFAULT_OPTIONS},
      {*p.password, canonicalize_password, &DEFAULT_OPTIONS},
      {*p.hostname,
       is_ipv6_hostname_pattern(*p.hostname) ? EncodingCallback(canonicalize_ipv6_hostname)
                                             : EncodingCallback(hostname_encode),
       &HOSTNAME_OPTIONS},
      {*p.port, port_encode, &DEFAULT_OPTIONS},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    c[i] = TRY(compile_component(first[i].input, first[i].encode, *first[i].options));
  }
  const bool special = matches_a_special_scheme(c[0]);
  // https://urlpattern.spec.whatwg.org/#pathname-options for a special scheme.
  PatternOptions path_options{"/", "/", ignore_case};
  c[5] =
      TRY(special ? compile_component(*p.pathname, canonicalize_pathname, path_options)
                  : compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options));
  c[6] = TRY(compile_component(*p.search, canonicalize_search, compile_options));
  c[7] = TRY(compile_component(*p.hash, canonicalize_hash, compile_options));
  return std::make_shared<const UrlPattern>(std::move(matcher), std::move(source));
}

std::expected<std::shared_ptr<const UrlPattern>, std::string> parse_url_pattern(
    std::string_view text) {
  const auto invalid = [text](const std::string& error) {
    return "invalid URL pattern '" + std::string(text) + "': " + error;
  };
  // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string, then the shell's adjustments.
  UrlPatternInit init = TRY_WITH(parse_url_pattern_constructor_string(text), invalid);
  if (!init.protocol) {
    return std::unexpected("invalid URL pattern '" + std::string(text) +
                           "': it gives no scheme, and there is no base URL");
  }
  if (init.hostname && !init.port) init.port = "";
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return TRY_WITH(compile_url_pattern(init, false, std::string(text)), invalid);
}

}  // namespace talvion::url
