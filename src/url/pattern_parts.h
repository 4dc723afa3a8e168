// The pattern-string side of URL patterns: tokenizer, part lists, and the
// regular expression and normalized pattern text made from a part list, as
// the URL Pattern Standard defines them (https://urlpattern.spec.whatwg.org/#tokenizer and
// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string). Private to src/url.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::url {

// https://urlpattern.spec.whatwg.org/#token-type
enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar,
};

// https://urlpattern.spec.whatwg.org/#token
struct PatternToken {
  TokenType type;
  std::size_t index;  // code point index of the token in the input
  std::u32string value;
};

// https://urlpattern.spec.whatwg.org/#tokenize-policy
enum class TokenizePolicy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#tokenize
std::expected<std::vector<PatternToken>, std::string> tokenize_pattern(std::u32string_view input,
                                                                       TokenizePolicy policy);

// https://urlpattern.spec.whatwg.org/#part-type and
// https://urlpattern.spec.whatwg.org/#part-modifier
enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

// https://urlpattern.spec.whatwg.org/#part
struct PatternPart {
  PartType type;
  std::string value;  // UTF-8
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// https://urlpattern.spec.whatwg.org/#options-delimiter-code-point,
// https://urlpattern.spec.whatwg.org/#options-prefix-code-point and
// https://urlpattern.spec.whatwg.org/#options-ignore-case
struct PatternOptions {
  std::string delimiter;  // "", "." or "/"
  std::string prefix;     // "" or "/"
  bool ignore_case = false;
};

// Canonicalizes a fixed piece of a component; the error names the fault
// (https://urlpattern.spec.whatwg.org/#encoding-callback).
using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<std::vector<PatternPart>, std::string> parse_pattern_string(
    std::string_view input, const PatternOptions& options, const EncodingCallback& encode);

// The regular expression (in ICU syntax, anchored) and its group names
// (https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list), and
// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string.
std::string generate_regexp(const std::vector<PatternPart>& parts, const PatternOptions& options,
                            std::vector<std::string>& names);
std::string generate_pattern_string(const std::vector<PatternPart>& parts,
                                    const PatternOptions& options);

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string and
// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
std::string escape_pattern_string(std::string_view input);
bool is_valid_name_code_point(char32_t c, bool first);

std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view utf32);

}  // namespace talvion::url
