// The pattern-string side of URL patterns: tokenizer, part lists, and the
// regular expression and normalized pattern text made from a part list.
// Private to src/url.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::url {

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

struct PatternToken {
  TokenType type;
  std::size_t index;  // code point index of the token in the input
  std::u32string value;
};

enum class TokenizePolicy { Strict, Lenient };

std::expected<std::vector<PatternToken>, std::string> tokenize_pattern(std::u32string_view input,
                                                                       TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct PatternPart {
  PartType type;
  std::string value;  // UTF-8
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // "", "." or "/"
  std::string prefix;     // "" or "/"
  bool ignore_case = false;
};

// Canonicalizes a fixed piece of a component; the error names the fault.
using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

std::expected<std::vector<PatternPart>, std::string> parse_pattern_string(
    std::string_view input, const PatternOptions& options, const EncodingCallback& encode);

// The regular expression (in ICU syntax, anchored) and its group names.
std::string generate_regexp(const std::vector<PatternPart>& parts, const PatternOptions& options,
                            std::vector<std::string>& names);
std::string generate_pattern_string(const std::vector<PatternPart>& parts,
                                    const PatternOptions& options);

std::string escape_pattern_string(std::string_view input);
bool is_valid_name_code_point(char32_t c, bool first);

std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view utf32);

}  // namespace talvion::url
