// The URL pattern constructor string parser: splits "https://host/path?q#h"
// into its components over a lenient token list, without a base URL.
// https://urlpattern.spec.whatwg.org/#constructor-string-parser and
// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string; the helpers carry the anchors of
// the Standard's helper algorithms.
#include <optional>
#include <string>

#include "base/try.h"
#include "url/pattern_canonicalize.h"
#include "url/pattern_parts.h"
#include "url/url_pattern.h"
#include "url/url_record.h"

namespace talvion::url {

// Whether a compiled protocol component matches one of the special schemes
// (https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme);
// defined with the compiled patterns.
std::expected<bool, std::string> protocol_pattern_matches_special_scheme(
    std::string_view protocol_pattern);

namespace {

// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state
enum class ParseState {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done,
};

// Walks the token list once with index_, while component_start_ marks the first token of the
// current component. change_state stores the text between the two in the slot of the state being
// left. rewind moves index_ back to component_start_, so that a new state can reparse the same
// tokens.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<PatternToken> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string, step 3 on: the loop over
  // the token list, each state's case as the Standard's switch has it.
  std::expected<UrlPatternInit, std::string> parse() {
    while (index_ < tokens_.size()) {
      // increment_ is reset to 1 on each pass; rewind and change_state set it to 0 so that index_
      // stays exactly where they put it.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // Reaching the end in Init means no ":" was seen: parsing rewinds to token 0 and rereads
        // everything as the pathname, or as the search or hash if the first token starts one. For
        // example, "/foo" becomes pathname "/foo".
        if (state_ == ParseState::Init) {
          rewind();
          if (!enter_search_or_hash()) change_state(ParseState::Pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == ParseState::Authority) {
          rewind_and_set(ParseState::Hostname);
          index_ += increment_;
          continue;
        }
        // Any other state stores its pending component text through change_state before the loop
        // stops.
        change_state(ParseState::Done, 0);
        break;
      }
      // Inside a group nothing changes the state:
      // https://urlpattern.spec.whatwg.org/#is-a-group-open,
      // https://urlpattern.spec.whatwg.org/#is-a-group-close.
      if (tokens_[index_].type == TokenType::Open) {
        // Open is counted before the depth test, so each nested group adds a level.
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      // A Close token lowers the depth and then still reaches the state switch below.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case ParseState::Init:
          // A ":" in Init shows that the text so far is a protocol; rewinding lets Protocol
          // reparse it from token 0.
          if (is_char(index_, U':')) rewind_and_set(ParseState::Protocol);
          break;
        case ParseState::Protocol:
          // https://urlpattern.spec.whatwg.org/#is-a-protocol-suffix, then
          // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag and
          // https://urlpattern.spec.whatwg.org/#next-is-authority-slashes.
          if (is_char(index_, U':')) {
            // The protocol text so far is compiled and tested, and a failure there ends the parse
            // with that error.
            protocol_is_special_ =
                TRY(protocol_pattern_matches_special_scheme(to_utf8(component_text())));
            ParseState next = ParseState::Pathname;
            std::size_t skip = 1;
            // A "//" after the colon skips three tokens and enters Authority. Without it, a
            // special protocol still enters Authority (for example "https:host"), and any other
            // protocol goes to Pathname (for example "data:x").
            if (is_char(index_ + 1, U'/') && is_char(index_ + 2, U'/')) {
              next = ParseState::Authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = ParseState::Authority;
            }
            change_state(next, skip);
          }
          break;
        case ParseState::Authority:
          // https://urlpattern.spec.whatwg.org/#is-an-identity-terminator
          if (is_char(index_, U'@')) {
            // An "@" shows that the authority holds credentials, so the same tokens are reparsed
            // as the username; a "/", "?" or "#" instead makes them the hostname.
            rewind_and_set(ParseState::Username);
          } else if (is_char(index_, U'/') || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set(ParseState::Hostname);
          }
          break;
        case ParseState::Username:
          // https://urlpattern.spec.whatwg.org/#is-a-password-prefix
          if (is_char(index_, U':')) {
            change_state(ParseState::Password, 1);
          } else if (is_char(index_, U'@')) {
            change_state(ParseState::Hostname, 1);
          }
          break;
        case ParseState::Password:
          if (is_char(index_, U'@')) change_state(ParseState::Hostname, 1);
          break;
        case ParseState::Hostname:
          // https://urlpattern.spec.whatwg.org/#is-an-ipv6-open,
          // https://urlpattern.spec.whatwg.org/#is-an-ipv6-close,
          // https://urlpattern.spec.whatwg.org/#is-a-port-prefix.
          if (is_char(index_, U'[')) {
            // Brackets track an IPv6 literal so that its colons are not taken as the port prefix;
            // "[::1]:8080" gives port "8080".
            ++bracket_depth_;
          } else if (is_char(index_, U']')) {
            --bracket_depth_;
          } else if (is_char(index_, U':') && bracket_depth_ == 0) {
            change_state(ParseState::Port, 1);
          } else {
            enter_pathname_search_or_hash();
          }
          break;
        case ParseState::Port:
          enter_pathname_search_or_hash();
          break;
        case ParseState::Pathname:
          enter_search_or_hash();
          break;
        case ParseState::Search:
          if (is_hash_prefix()) change_state(ParseState::Hash, 1);
          break;
        case ParseState::Hash:
        case ParseState::Done:
          break;
      }
      index_ += increment_;
    }
    // A hostname without a port gets empty port text rather than leaving the port absent.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const PatternToken& safe_token(std::size_t i) const {
    // Lookahead past the end, such as index_ + 2, reads the last token instead of going out of
    // range.
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  // A pattern character that is literal text, not pattern syntax
  // (https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char).
  bool is_char(std::size_t i, char32_t value) const {
    const PatternToken& t = safe_token(i);
    // Only one-code-point tokens of a literal kind count, so a name or modifier token does not.
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
           t.type == TokenType::InvalidChar;
  }
  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_search_prefix() const {
    if (is_char(index_, U'?')) return true;
    const PatternToken& t = safe_token(index_);
    // A "?" that is not a plain character still starts the search, unless it follows a name,
    // regexp, group close or asterisk that it could modify.
    if (t.value != U"?") return false;
    if (index_ == 0) return true;
    TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp ||
             previous == TokenType::Close || previous == TokenType::Asterisk);
  }
  // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
  bool is_hash_prefix() const { return is_char(index_, U'#'); }

  // A "?" or "#" here starts the search or the hash; whether one did.
  bool enter_search_or_hash() {
    if (is_search_prefix()) {
      change_state(ParseState::Search, 1);
    } else if (is_hash_prefix()) {
      change_state(ParseState::Hash, 1);
    } else {
      return false;
    }
    return true;
  }
  // After the host or the port: a "/" starts the pathname
  // (https://urlpattern.spec.whatwg.org/#is-a-pathname-start), as "?" and "#" start the
  // search and the hash.
  void enter_pathname_search_or_hash() {
    if (is_char(index_, U'/')) {
      change_state(ParseState::Pathname, 0);
    } else {
      enter_search_or_hash();
    }
  }

  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::u32string component_text() const {
    std::size_t begin = safe_token(component_start_).index;
    std::size_t end = safe_token(index_).index;
    // An end before the beginning gives empty text rather than a wrapped-around length.
    return input_.substr(begin, end > begin ? end - begin : 0);
  }

  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set(ParseState s) {
    rewind();
    state_ = s;
  }

  std::optional<std::string>* slot(ParseState s) {
    switch (s) {
      case ParseState::Protocol:
        return &result_.protocol;
      case ParseState::Username:
        return &result_.username;
      case ParseState::Password:
        return &result_.password;
      case ParseState::Hostname:
        return &result_.hostname;
      case ParseState::Port:
        return &result_.port;
      case ParseState::Pathname:
        return &result_.pathname;
      case ParseState::Search:
        return &result_.search;
      case ParseState::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(ParseState next, std::size_t skip) {
    // Leaving Init or Authority stores nothing, because neither has a slot.
    if (auto* s = slot(state_)) *s = to_utf8(component_text());
    auto in = [](ParseState s, std::initializer_list<ParseState> set) {
      for (ParseState x : set) {
        if (x == s) return true;
      }
      return false;
    };
    using S = ParseState;
    if (state_ != S::Init && next != S::Done) {
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
          in(next, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
          in(next, {S::Search, S::Hash}) && !result_.pathname) {
        result_.pathname = protocol_is_special_ ? "/" : "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port,
                      S::Pathname}) &&
          next == S::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    index_ += skip;
    // The next component starts after the skipped prefix characters, so ":", "//", "@", "?" and
    // "#" are never part of a component's text.
    component_start_ = index_;
    increment_ = 0;
  }

  std::u32string input_;
  std::vector<PatternToken> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  // While this is positive, only Close tokens reach the state switch.
  int group_depth_ = 0;
  // Counted only in Hostname; while it is positive, ":" is not taken as the port prefix.
  int bracket_depth_ = 0;
  // Set from the compiled protocol; it also picks "/" or "" as the default pathname.
  bool protocol_is_special_ = false;
  ParseState state_ = ParseState::Init;
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string, steps 1-2: the lenient token
// list.
std::expected<UrlPatternInit, std::string> parse_url_pattern_constructor_string(
    std::string_view text) {
  // Token indexes are positions in this UTF-32 input, so component_text slices it directly, and
  // each slice is converted back to UTF-8 when stored.
  std::u32string input = to_utf32(text);
  // Lenient mode produces InvalidChar tokens, which is_char still treats as literal characters.
  std::vector<PatternToken> tokens = TRY(tokenize_pattern(input, TokenizePolicy::Lenient));
  return ConstructorStringParser(std::move(input), std::move(tokens)).parse();
}

}  // namespace talvion::url
