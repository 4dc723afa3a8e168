// A matcher of our own for pattern components without custom regular
// expressions: the part list compiled to a small byte program that runs as a
// set-of-states automaton, so time is linear in the input and no recursion or
// backtracking happens, whatever the address. It accepts what the regular
// expression of https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
// accepts for the same part list. Private to src/url.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern_parts.h"

namespace talvion::url {

class PatternProgram {
 public:
  // The part list must hold no Regexp part.
  PatternProgram(const std::vector<PatternPart>& parts, const PatternOptions& options);

  // Whether the whole input matches.
  bool matches(std::string_view input) const;

 private:
  // Components written as one literal ("https", "localhost", "8080", "") or
  // a literal followed by a full wildcard ("/*", "*") are matched by a
  // comparison, without running the program.
  enum class Shape : std::uint8_t { Program, Literal, LiteralThenAnything };

  enum class Op : std::uint8_t { Byte, AnyByte, NotByte, Split, Jump, Match };
  struct Instruction {
    Op op;
    unsigned char byte = 0;
    std::uint32_t x = 0;  // Jump target, first Split target
    std::uint32_t y = 0;  // second Split target
  };

  std::uint32_t emit(Instruction i);
  void emit_literal(std::string_view text);
  void emit_value(const PatternPart& part);
  template <typename F>
  void emit_optional(F body);
  template <typename F>
  void emit_star(F body);
  template <typename F>
  void emit_plus(F body);
  template <typename F>
  void emit_modified(PartModifier modifier, F body);

  bool matches_literal(std::string_view input) const;

  std::vector<Instruction> program_;
  PatternOptions options_;
  Shape shape_ = Shape::Program;
  std::string literal_;  // for the comparison shapes; folded when ignoring case
};

}  // namespace talvion::url
