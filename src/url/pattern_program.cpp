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

PatternProgram::PatternProgram(const std::vector<PatternPart>& parts, const PatternOptions& options)
    : options_(options) {
  for (const PatternPart& part : parts) {
    if (part.type == PartType::FixedText) {
      auto literal = [&] { emit_literal(part.value); };
      switch (part.modifier) {
        case PartModifier::None:
          literal();
          break;
        case PartModifier::Optional:
          emit_optional(literal);
          break;
        case PartModifier::ZeroOrMore:
          emit_star(literal);
          break;
        case PartModifier::OneOrMore:
          emit_plus(literal);
          break;
      }
      continue;
    }
    auto value = [&] { emit_value(part); };
    if (part.prefix.empty() && part.suffix.empty()) {
      switch (part.modifier) {
        case PartModifier::None:
          value();
          break;
        case PartModifier::Optional:
          emit_optional(value);
          break;
        case PartModifier::ZeroOrMore:
          emit_star(value);
          break;
        case PartModifier::OneOrMore:
          emit_plus(value);
          break;
      }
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
}

bool PatternProgram::matches(std::string_view input) const {
  const std::size_t n = program_.size();
  // Two sparse sets of program positions, and a stack for following jumps.
  std::vector<std::uint32_t> current, next, stack;
  std::vector<std::size_t> seen(n, static_cast<std::size_t>(-1));
  current.reserve(n);
  next.reserve(n);
  std::size_t generation = 0;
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
