// The byte program for a component's part list and its set-of-states run.
// URL components reach the matcher percent-encoded, so they are ASCII, and
// every delimiter is ASCII: matching bytes gives the same answer as matching
// code points. Case-insensitive components fold ASCII letters.
#include "url/pattern_program.h"

namespace talvion::url {
namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

}  // namespace

std::uint32_t PatternProgram::emit(Instruction i) {
  program_.push_back(i);
  return static_cast<std::uint32_t>(program_.size() - 1);
}

void PatternProgram::emit_literal(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    emit({Op::Byte, options_.ignore_case ? fold(b) : b});
  }
}

// (body)?
template <typename F>
void PatternProgram::emit_optional(F body) {
  std::uint32_t split = emit({Op::Split});
  program_[split].x = split + 1;
  body();
  program_[split].y = static_cast<std::uint32_t>(program_.size());
}

// (body)*
template <typename F>
void PatternProgram::emit_star(F body) {
  std::uint32_t split = emit({Op::Split});
  program_[split].x = split + 1;
  body();
  emit({Op::Jump, 0, split});
  program_[split].y = static_cast<std::uint32_t>(program_.size());
}

// (body)+
template <typename F>
void PatternProgram::emit_plus(F body) {
  auto start = static_cast<std::uint32_t>(program_.size());
  body();
  std::uint32_t split = emit({Op::Split});
  program_[split].x = start;
  program_[split].y = split + 1;
}

// body, (body)?, (body)* or (body)+ as the modifier says.
template <typename F>
void PatternProgram::emit_modified(PartModifier modifier, F body) {
  switch (modifier) {
    case PartModifier::None:
      body();
      break;
    case PartModifier::Optional:
      emit_optional(body);
      break;
    case PartModifier::ZeroOrMore:
      emit_star(body);
      break;
    case PartModifier::OneOrMore:
      emit_plus(body);
      break;
  }
}

void PatternProgram::emit_value(const PatternPart& part) {
  if (part.type == PartType::FullWildcard) {
    emit_star([&] { emit({Op::AnyByte}); });
    return;
  }
  // A segment wildcard: one or more bytes other than the delimiter.
  emit_plus([&] {
    if (options_.delimiter.empty()) {
      emit({Op::AnyByte});
    } else {
      emit({Op::NotByte, static_cast<unsigned char>(options_.delimiter[0])});
    }
  });
}

// One piece of program per part, in the shapes that
// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list gives
// each part type and modifier.
PatternProgram::PatternProgram(const std::vector<PatternPart>& parts, const PatternOptions& options)
    : options_(options) {
  for (const PatternPart& part : parts) {
    if (part.type == PartType::FixedText) {
      emit_modified(part.modifier, [&] { emit_literal(part.value); });
      continue;
    }
    auto value = [&] { emit_value(part); };
    if (part.prefix.empty() && part.suffix.empty()) {
      emit_modified(part.modifier, value);
      continue;
    }
    // prefix value suffix, or for repeats: prefix value (suffix prefix value)* suffix.
    auto whole = [&] {
      emit_literal(part.prefix);
      value();
      if (part.modifier == PartModifier::ZeroOrMore || part.modifier == PartModifier::OneOrMore) {
        emit_star([&] {
          emit_literal(part.suffix);
          emit_literal(part.prefix);
          value();
        });
      }
      emit_literal(part.suffix);
    };
    if (part.modifier == PartModifier::None || part.modifier == PartModifier::OneOrMore) {
      whole();
    } else {
      emit_optional(whole);
    }
  }
  emit({Op::Match});

  // Recognizes the comparison shapes: fixed texts, then at most one full
  // wildcard (with no suffix) that ends the list.
  std::string literal;
  bool wildcard_last = false;
  for (const PatternPart& part : parts) {
    if (wildcard_last || part.modifier != PartModifier::None) return;
    if (part.type == PartType::FixedText) {
      literal += part.value;
    } else if (part.type == PartType::FullWildcard && part.suffix.empty()) {
      literal += part.prefix;
      wildcard_last = true;
    } else {
      return;
    }
  }
  if (options_.ignore_case) {
    for (char& c : literal) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
  }
  literal_ = std::move(literal);
  shape_ = wildcard_last ? Shape::LiteralThenAnything : Shape::Literal;
}

// Whether `input` starts with the literal (the whole input, for Literal).
bool PatternProgram::matches_literal(std::string_view input) const {
  if (input.size() < literal_.size()) return false;
  if (shape_ == Shape::Literal && input.size() != literal_.size()) return false;
  if (!options_.ignore_case) return input.substr(0, literal_.size()) == literal_;
  for (std::size_t i = 0; i < literal_.size(); ++i) {
    if (fold(static_cast<unsigned char>(input[i])) != static_cast<unsigned char>(literal_[i])) {
      return false;
    }
  }
  return true;
}

bool PatternProgram::matches(std::string_view input) const {
  if (shape_ != Shape::Program) return matches_literal(input);
  const std::size_t n = program_.size();
  // Two sparse sets of program positions, a stack for following jumps and
  // the marks of positions already added: kept per thread between matches,
  // so that a match allocates nothing once they have grown.
  struct Scratch {
    std::vector<std::uint32_t> current, next, stack;
    std::vector<std::size_t> seen;
    std::size_t generation = 0;
  };
  thread_local Scratch scratch;
  auto& [current, next, stack, seen, generation] = scratch;
  current.clear();
  next.clear();
  stack.clear();
  if (seen.size() < n) seen.resize(n, 0);
  // Marks from earlier matches are below the generation this one starts at.
  ++generation;
  auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t pc) {
    stack.push_back(pc);
    while (!stack.empty()) {
      std::uint32_t p = stack.back();
      stack.pop_back();
      if (seen[p] == generation) continue;
      seen[p] = generation;
      const Instruction& i = program_[p];
      if (i.op == Op::Jump) {
        stack.push_back(i.x);
      } else if (i.op == Op::Split) {
        stack.push_back(i.y);
        stack.push_back(i.x);
      } else {
        list.push_back(p);
      }
    }
  };
  add(current, 0);
  for (char ch : input) {
    if (current.empty()) return false;
    ++generation;
    auto c = static_cast<unsigned char>(ch);
    unsigned char folded = options_.ignore_case ? fold(c) : c;
    for (std::uint32_t p : current) {
      const Instruction& i = program_[p];
      bool ok = (i.op == Op::Byte && i.byte == folded) || i.op == Op::AnyByte ||
                (i.op == Op::NotByte && i.byte != c);
      if (ok) add(next, p + 1);
    }
    current.swap(next);
    next.clear();
  }
  for (std::uint32_t p : current) {
    if (program_[p].op == Op::Match) return true;
  }
  return false;
}

}  // namespace talvion::url
