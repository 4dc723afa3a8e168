// Window and page-view label patterns: shell wildcards matched against a
// whole label, case-sensitively.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::base {

// "?" is one character, "*" any run of characters (empty too), "[...]" one
// character of a set ("[!...]" one not in it; "a-z" a range; a "]" right
// after "[" or "[!" is a member); everything else stands for itself. "*" and
// "?" match "/", "\" and a leading "." like any other character.
class LabelPattern {
 public:
  bool matches(std::string_view label) const;
  std::string_view source() const { return source_; }

  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Set, NotSet };
    Kind kind;
    char32_t literal = 0;       // Literal
    std::vector<Range> ranges;  // Set, NotSet
  };

 private:
  friend std::expected<LabelPattern, std::string> compile_label_pattern(std::string_view);
  std::string source_;
  std::vector<Token> tokens_;
};

// Fails with a text naming the fault, e.g. for a set that is not closed.
std::expected<LabelPattern, std::string> compile_label_pattern(std::string_view pattern);

}  // namespace talvion::base
