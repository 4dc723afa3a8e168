// Tokenizing pattern strings, parsing them to part lists, and writing a part
// list back as a regular expression and as normalized pattern text, after the
// URL Pattern Standard: https://urlpattern.spec.whatwg.org/#tokenize,
// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string,
// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list and
// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string. Functions carry the anchors of
// the algorithms they implement, and branches the steps' own words.
#include "url/pattern_parts.h"

#include <unicode/uchar.h>

#include <string>

#include "base/char_types.h"
#include "base/try.h"

namespace talvion::url {
namespace {

// https://urlpattern.spec.whatwg.org/#full-wildcard-regexp-value
constexpr std::string_view FULL_WILDCARD = ".*";

std::string segment_wildcard(const PatternOptions& options);

using base::is_ascii_digit;

// Returns the first code point of `s`, or 0 when `s` is empty. Four bytes hold any single UTF-8
// sequence, so only they are decoded.
char32_t first_code_point(std::string_view s) {
  std::u32string u = to_utf32(s.substr(0, 4));
  return u.empty() ? 0 : u.front();
}

char32_t last_code_point(std::string_view s) {
  // Returns the last code point, or 0 for an empty string. The scan steps back over continuation
  // bytes (10xxxxxx) to the lead byte, so for a string ending in "é" (C3 A9) decoding starts at
  // C3.
  std::size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  // An ASCII last byte is not a continuation byte, so the scan stops just past it and this step
  // moves back onto it.
  if (i > 0) --i;
  std::u32string u = to_utf32(s.substr(i));
  return u.empty() ? 0 : u.back();
}

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
  // Each regexp metacharacter, "/" included, gets a backslash: "a.b/c" becomes "a\.b\/c".
  std::string out;
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
std::string_view modifier_text(PartModifier m) {
  switch (m) {
    case PartModifier::None:
      return "";
    case PartModifier::Optional:
      return "?";
    case PartModifier::ZeroOrMore:
      return "*";
    case PartModifier::OneOrMore:
      return "+";
  }
  return "";
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard(const PatternOptions& options) {
  // The escaped delimiter is the one character a segment may not contain: with "/" this gives
  // "[^\/]+?".
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// The ICU form of a segment wildcard: "[^]" (any character) is JavaScript only.
std::string icu_segment_wildcard(const PatternOptions& options) {
  // With no delimiter, segment_wildcard gives "[^]+?", which ICU does not read as "any character",
  // so a class of whitespace and non-whitespace takes its place. Parts and pattern text keep the
  // other form; only generate_regexp uses this one.
  if (options.delimiter.empty()) return "[\\s\\S]+?";
  return segment_wildcard(options);
}

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  // `options` and `encode` are held by reference and must outlive the parser. The segment wildcard
  // is computed once, to recognize written regexps that equal it.
  PatternParser(std::vector<PatternToken> tokens, const PatternOptions& options,
                const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard(options)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-pattern-string, step 3 on: the loop over the
  // token list (the tokens are made by parse_pattern_string).
  std::expected<std::vector<PatternPart>, std::string> parse() {
    // Each round either consumes a token or returns. The End token, which the tokenizer always
    // appends last, is taken in the final branch, and the loop ends after it.
    while (index_ < tokens_.size()) {
      const PatternToken* char_token = try_consume(TokenType::Char);
      const PatternToken* name_token = try_consume(TokenType::Name);
      const PatternToken* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      // A name token or a regexp or wildcard token: a part with the char
      // token as its prefix when that is the options' prefix code point.
      if (name_token || regexp_or_wildcard) {
        // Only a char equal to the options' prefix becomes the part's prefix; any other char stays
        // as text. With the prefix "/", "a:id" keeps "a" as text before the part.
        std::string prefix = char_token ? to_utf8(char_token->value) : "";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_ += prefix;
          prefix.clear();
        }
        // The pending text is flushed before the part is added, so the parts stay in input order.
        TRY(flush_pending());
        const PatternToken* modifier = try_consume_modifier();
        TRY(add_part(prefix, name_token, regexp_or_wildcard, "", modifier));
        continue;
      }
      // A fixed token (char or escaped-char) joins the pending fixed value.
      const PatternToken* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      // Two kinds of token end up here as plain text: a char not followed by a name or regexp, and
      // an escaped char, whose value is the code point after the backslash.
      if (fixed) {
        pending_fixed_ += to_utf8(fixed->value);
        continue;
      }
      // An open token: a group "{prefix :name(regexp) suffix}" and its modifier.
      if (try_consume(TokenType::Open)) {
        // A group holds text, then an optional name and regexp, then text, and must close with
        // "}". With no modifier, "{abc}" only adds "abc" to the pending text (see add_part).
        std::string prefix = consume_text();
        const PatternToken* name = try_consume(TokenType::Name);
        const PatternToken* regexp = try_consume_regexp_or_wildcard(name);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return std::unexpected(unexpected_token("'}'"));
        const PatternToken* modifier = try_consume_modifier();
        TRY(add_part(prefix, name, regexp, suffix, modifier));
        continue;
      }
      // Otherwise the pending fixed value ends, and the end token is required.
      TRY(flush_pending());
      // Any other token, such as a stray "}" or a modifier with nothing before it, fails here,
      // because only End is accepted.
      if (!try_consume(TokenType::End)) return std::unexpected(unexpected_token("the end"));
    }
    return std::move(parts_);
  }

 private:
  // The failure of https://urlpattern.spec.whatwg.org/#consume-a-required-token.
  std::string unexpected_token(std::string_view wanted) const {
    // Past the end, the last token is reported. The list always ends with End, so it is never
    // empty.
    const PatternToken& t = tokens_[index_ < tokens_.size() ? index_ : tokens_.size() - 1];
    return "unexpected '" + to_utf8(t.value) + "' at position " + std::to_string(t.index) +
           " where " + std::string(wanted) + " was expected";
  }

  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const PatternToken* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    // Returns a pointer into tokens_ and advances past that token; on nullptr the position is
    // unchanged.
    return &tokens_[index_++];
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const PatternToken* try_consume_modifier() {
    const PatternToken* t = try_consume(TokenType::OtherModifier);
    // A "*" is a modifier only when it is tried here, after a name, regexp or group; elsewhere it
    // is a full wildcard.
    return t ? t : try_consume(TokenType::Asterisk);
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const PatternToken* try_consume_regexp_or_wildcard(const PatternToken* name) {
    const PatternToken* t = try_consume(TokenType::Regexp);
    if (!name && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // https://urlpattern.spec.whatwg.org/#consume-text
  std::string consume_text() {
    // Joins chars and escaped chars until another token type comes; the result may be empty.
    std::string out;
    while (true) {
      const PatternToken* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) return out;
      out += to_utf8(t->value);
    }
  }

  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  std::expected<void, std::string> flush_pending() {
    // Empty pending text adds no part. Otherwise the text is encoded with the component's
    // callback, whose failure ends the parse, and becomes one fixed part.
    if (pending_fixed_.empty()) return {};
    std::string encoded = TRY(encode_(pending_fixed_));
    pending_fixed_.clear();
    parts_.push_back({PartType::FixedText, std::move(encoded), PartModifier::None, "", "", ""});
    return {};
  }

  // https://urlpattern.spec.whatwg.org/#add-a-part
  std::expected<void, std::string> add_part(const std::string& prefix,
                                            const PatternToken* name_token,
                                            const PatternToken* regexp_or_wildcard,
                                            const std::string& suffix,
                                            const PatternToken* modifier_token) {
    PartModifier modifier = PartModifier::None;
    if (modifier_token) {
      // A modifier token holds one code point: "?" is optional, "*" is zero or more, and anything
      // else, which can only be "+", is one or more.
      char32_t m = modifier_token->value.front();
      modifier = m == U'?'   ? PartModifier::Optional
                 : m == U'*' ? PartModifier::ZeroOrMore
                             : PartModifier::OneOrMore;
    }
    // With no name, no regexp and no modifier, the group is only text, as in "{abc}". It joins the
    // pending text, so it merges with the text around it into one fixed part.
    if (!name_token && !regexp_or_wildcard && modifier == PartModifier::None) {
      pending_fixed_ += prefix;
      return {};
    }
    TRY(flush_pending());
    // A modified group with no name or regexp, such as "{abc}?", becomes a fixed part that carries
    // the modifier; "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      std::string encoded = TRY(encode_(prefix));
      parts_.push_back({PartType::FixedText, std::move(encoded), modifier, "", "", ""});
      return {};
    }
    // The regexp value is the segment wildcard for a bare name, ".*" for an asterisk, or otherwise
    // the regexp token's text.
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = FULL_WILDCARD;
    } else {
      regexp_value = to_utf8(regexp_or_wildcard->value);
    }
    PartType type = PartType::Regexp;
    // A written regexp equal to either wildcard becomes that wildcard type, so ":id([^\/]+?)" and
    // ":id" give the same part. Wildcard parts keep an empty value.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == FULL_WILDCARD) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = to_utf8(name_token->value);
    } else {
      // Unnamed parts are numbered from 0 in order of appearance, so their names start with a
      // digit, which generate_pattern_string relies on. Named parts don't advance the counter.
      name = std::to_string(next_numeric_name_++);
    }
    // Names must be unique among non-fixed parts. ASCII digits are not ID_Start, so a written name
    // never clashes with a numbered one.
    for (const PatternPart& p : parts_) {
      if (p.type != PartType::FixedText && p.name == name) {
        return std::unexpected("duplicate group name '" + name + "'");
      }
    }
    // The prefix and suffix are encoded like fixed text, and either one failing fails the parse.
    std::string encoded_prefix = TRY(encode_(prefix));
    std::string encoded_suffix = TRY(encode_(suffix));
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                      std::move(encoded_prefix), std::move(encoded_suffix)});
    return {};
  }

  // The tokens, held by value. try_consume hands out pointers into this vector, which stay valid
  // because it never grows.
  std::vector<PatternToken> tokens_;
  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<PatternPart> parts_;
  // Fixed text that has been read but not yet turned into a part; flush_pending empties it.
  std::string pending_fixed_;
  // The position of the next token to read.
  std::size_t index_ = 0;
  // The name the next unnamed part gets.
  unsigned next_numeric_name_ = 0;
};

}  // namespace

// Decodes UTF-8. A byte that does not start a complete sequence becomes U+FFFD, and decoding moves
// on by one byte. "é" (C3 A9) gives (0x03 << 6) | 0x29 = U+00E9.
std::u32string to_utf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A stray continuation byte, or 0xF8 and above, gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += len;
  }
  return out;
}

// Encodes each code point in 1 to 4 bytes, chosen by its range. U+00E9 gives 0xC0 | (0xE9 >> 6) =
// C3, then 0x80 | (0xE9 & 0x3F) = A9.
std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t c, bool first) {
  // "$" and "_" are allowed anywhere. Otherwise the first code point needs ID_Start, and later
  // ones need ID_Continue or ZWNJ/ZWJ, so ":id1" names "id1" while ":1id" has no name.
  if (c == U'$' || c == U'_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// https://urlpattern.spec.whatwg.org/#tokenize, with
// https://urlpattern.spec.whatwg.org/#add-a-token (and its default-length form) and
// https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error. Each branch of the loop is one
// code point case of the tokenizer's loop, in the Standard's order.
std::expected<std::vector<PatternToken>, std::string> tokenize_pattern(std::u32string_view input,
                                                                       TokenizePolicy policy) {
  std::vector<PatternToken> tokens;
  const std::size_t n = input.size();
  std::size_t index = 0;
  // Records a token at the current `index` whose value is the `value_len` code points from
  // `value_pos`, then moves `index` to `next`, where the next round starts.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back({type, index, std::u32string(input.substr(value_pos, value_len))});
    index = next;
  };
  auto add_default_length = [&](TokenType type, std::size_t next, std::size_t value_pos) {
    add(type, next, value_pos, next - value_pos);
  };
  // In strict mode a malformed token fails the whole pattern.
  auto error = [&](std::size_t next, std::size_t value_pos,
                   std::string_view what) -> std::expected<void, std::string> {
    // Strict mode fails with the message and position. Lenient mode records the span from
    // value_pos to next as an InvalidChar token and moves on, so a lone ":" becomes a
    // one-character invalid token.
    if (policy == TokenizePolicy::Strict) {
      return std::unexpected(std::string(what) + " at position " + std::to_string(value_pos));
    }
    add_default_length(TokenType::InvalidChar, next, value_pos);
    return {};
  };

  while (index < n) {
    char32_t c = input[index];
    std::size_t next = index + 1;
    if (c == U'*') {
      add_default_length(TokenType::Asterisk, next, index);
      continue;
    }
    if (c == U'+' || c == U'?') {
      add_default_length(TokenType::OtherModifier, next, index);
      continue;
    }
    if (c == U'\\') {
      // A final backslash has nothing to escape. Otherwise the escaped-char token holds only the
      // code point after the backslash, and both are skipped.
      if (index == n - 1) {
        TRY(error(next, index, "a backslash ends the pattern"));
        continue;
      }
      std::size_t escaped = next;
      add(TokenType::EscapedChar, escaped + 1, escaped, 1);
      continue;
    }
    if (c == U'{') {
      add_default_length(TokenType::Open, next, index);
      continue;
    }
    if (c == U'}') {
      add_default_length(TokenType::Close, next, index);
      continue;
    }
    if (c == U':') {
      // The name runs over the valid name code points after ":". The Name token is recorded at the
      // colon's position but holds only the name.
      std::size_t name_start = next;
      std::size_t pos = name_start;
      while (pos < n && is_valid_name_code_point(input[pos], pos == name_start)) ++pos;
      // Having no name code point after the ":" is an error; in lenient mode only the ":" becomes
      // invalid.
      if (pos <= name_start) {
        TRY(error(name_start, index, "a group name is missing"));
        continue;
      }
      add(TokenType::Name, pos, name_start, pos - name_start);
      continue;
    }
    if (c == U'(') {
      // The regexp runs to the matching ")", counting nested groups in `depth`. The token's value
      // leaves out both outer parentheses.
      int depth = 1;
      std::size_t start = next;
      std::size_t pos = start;
      std::string fault;
      while (pos < n) {
        char32_t r = input[pos];
        // Non-ASCII code points are refused in a regexp, and escaped ones are refused too.
        if (r >= 0x80) {
          fault = "a regular expression holds a non-ASCII character";
          break;
        }
        // A regexp that begins with "?" is refused, so ":id(?=x)" fails.
        if (pos == start && r == U'?') {
          fault = "a regular expression starts with '?'";
          break;
        }
        // An escape takes the next code point with it, so an escaped "(" or ")" leaves the depth
        // unchanged.
        if (r == U'\\') {
          if (pos == n - 1) {
            fault = "a regular expression ends in a backslash";
            break;
          }
          if (input[pos + 1] >= 0x80) {
            fault = "a regular expression holds a non-ASCII character";
            break;
          }
          pos += 2;
          continue;
        }
        if (r == U')') {
          --depth;
          if (depth == 0) {
            ++pos;
            break;
          }
        } else if (r == U'(') {
          ++depth;
          if (pos == n - 1) {
            fault = "a regular expression group is not closed";
            break;
          }
          // A nested group must begin "(?". A "(" at the very end fails first, as an unclosed
          // group.
          if (input[pos + 1] != U'?') {
            fault = "a regular expression holds a capturing group";
            break;
          }
        }
        ++pos;
      }
      // On a fault the error span covers only the "(", because next is start, so lenient
      // tokenizing resumes inside the regexp text.
      if (!fault.empty()) {
        TRY(error(start, index, fault));
        continue;
      }
      if (depth != 0) {
        TRY(error(start, index, "a regular expression group is not closed"));
        continue;
      }
      // `pos` stands one past the closing ")", so the length leaves it out: "(\d+)" gives start 1,
      // pos 5, length 3 and the value "\d+".
      std::size_t length = pos - start - 1;
      if (length == 0) {
        TRY(error(start, index, "a regular expression group is empty"));
        continue;
      }
      add(TokenType::Regexp, pos, start, length);
      continue;
    }
    add_default_length(TokenType::Char, next, index);
  }
  // The End token, empty and placed at the input's length, always ends the list.
  add(TokenType::End, index, index, 0);
  return tokens;
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string, steps 1-2: the strict token list.
std::expected<std::vector<PatternPart>, std::string> parse_pattern_string(
    std::string_view input, const PatternOptions& options, const EncodingCallback& encode) {
  // Tokenizing is strict, so no InvalidChar token reaches the parser; a tokenizer error is
  // returned unchanged.
  std::vector<PatternToken> tokens = TRY(tokenize_pattern(to_utf32(input), TokenizePolicy::Strict));
  return PatternParser(std::move(tokens), options, encode).parse();
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list, in ICU's syntax.
std::string generate_regexp(const std::vector<PatternPart>& parts, const PatternOptions& options,
                            std::vector<std::string>& names) {
  // The expression is anchored at both ends. Each non-fixed part adds one capturing group and
  // pushes its name to `names` in the same order.
  std::string out = "^";
  for (const PatternPart& part : parts) {
    std::string_view modifier = modifier_text(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        out += escape_regexp_string(part.value);
      } else {
        // Fixed text with a modifier is wrapped in a non-capturing group, for example "(?:abc)?".
        out += "(?:" + escape_regexp_string(part.value) + ")";
        out += modifier;
      }
      continue;
    }
    names.push_back(part.name);
    std::string value = part.type == PartType::SegmentWildcard ? icu_segment_wildcard(options)
                        : part.type == PartType::FullWildcard  ? std::string(FULL_WILDCARD)
                                                               : part.value;
    // No modifier and "?" each cover a single occurrence; "+" and "*" repeat.
    bool single = part.modifier == PartModifier::None || part.modifier == PartModifier::Optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        out += "(" + value + ")";
        out += modifier;
      } else {
        // A repeated part with no prefix or suffix captures all its repetitions in one group:
        // "((?:[^\/]+?)+)".
        out += "((?:" + value + ")";
        out += modifier;
        out += ")";
      }
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix);
    std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      // For example, ":id?" with the prefix "/" gives "(?:\/([^\/]+?))?", so the prefix is
      // optional together with the value.
      out += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      out += modifier;
      continue;
    }
    // A repeated part with a prefix or suffix captures the first value and every further
    // suffix-prefix-value run as one group. ":id+" with the prefix "/" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and "*" appends "?" to make the whole optional.
    out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
           suffix + ")";
    if (part.modifier == PartModifier::ZeroOrMore) out += "?";
  }
  out += "$";
  return out;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
  // Pattern syntax characters get a backslash so the text reads back as fixed text: "a:b" becomes
  // "a\:b".
  std::string out;
  for (char c : input) {
    if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' ||
        c == ')' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<PatternPart>& parts,
                                    const PatternOptions& options) {
  std::string out;
  // The prefix code point, or 0 when the options have no prefix, so the check against it below
  // never matches in that case.
  const char32_t prefix_cp = options.prefix.empty() ? 0 : first_code_point(options.prefix);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PatternPart& part = parts[i];
    const PatternPart* previous = i > 0 ? &parts[i - 1] : nullptr;
    const PatternPart* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    std::string_view modifier = modifier_text(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        out += escape_pattern_string(part.value);
      } else {
        out += "{" + escape_pattern_string(part.value) + "}";
        out += modifier;
      }
      continue;
    }
    // Numbered names start with a digit, and only the other names are written out as ":name".
    bool custom_name = !is_ascii_digit(part.name[0]);
    // A "{...}" group is needed for a suffix, or for a prefix that the parser would not take as a
    // prefix outside a group.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare named segment wildcard would read back differently when followed by text beginning
    // with a name code point (":id" then "x" reads as ":idx") or by an unnamed part (":id" then
    // "*" reads as ":id*"). The group keeps them apart.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        if (!next->value.empty() &&
            is_valid_name_code_point(first_code_point(next->value), false)) {
          needs_grouping = true;
        }
      } else if (is_ascii_digit(next->name[0])) {
        needs_grouping = true;
      }
    }
    // Text ending in the prefix code point, placed before a part with no prefix, would hand that
    // code point to the part when read back: "a/" then ":id" would read as "a" and "/:id", so the
    // part is grouped.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::FixedText && !previous->value.empty() && prefix_cp != 0 &&
        last_code_point(previous->value) == prefix_cp) {
      needs_grouping = true;
    }
    if (needs_grouping) out += "{";
    out += escape_pattern_string(part.prefix);
    if (custom_name) out += ":" + part.name;
    if (part.type == PartType::Regexp) {
      out += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      out += "(" + segment_wildcard(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // An unnamed full wildcard is written "*" only where it cannot be read as the modifier of a
      // preceding part. Otherwise, and whenever the part is named, it is written "(.*)".
      if (!custom_name &&
          (!previous || previous->type == PartType::FixedText ||
           previous->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
        out += "*";
      } else {
        out += "(" + std::string(FULL_WILDCARD) + ")";
      }
    }
    // A backslash keeps the suffix's first code point from extending the name: the name "id" with
    // the suffix "x" gives "{:id\x}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      out += "\\";
    }
    out += escape_pattern_string(part.suffix);
    if (needs_grouping) out += "}";
    // The modifier follows the closing "}", so it applies to the whole group.
    out += modifier;
  }
  return out;
}

}  // namespace talvion::url
