/*
 * Compiles shell-style wildcard patterns into a token list and matches labels against it one
 * character at a time. The pattern and the label both go through decode, so tokens and label
 * characters are compared as code points. A malformed byte becomes a value above U+10FFFF, so as a
 * literal in the pattern it matches only the same byte in the label. compile_label_pattern fills
 * the private source and tokens of a LabelPattern, and matches walks those tokens with a single
 * backtrack point at the last star.
 */
#include "base/label_pattern.h"

#include <cstddef>

namespace talvion::base {
namespace {

// One character of the text and the byte offset where it starts. Bytes that
// are not well-formed UTF-8 stand for themselves as values above U+10FFFF.
struct Char {
  char32_t value;
  std::size_t offset;
};

// Each step reads a lead byte, takes the sequence length and minimum value it implies, and adds
// six bits from each continuation byte; for example 0xC3 0xA9 gives length 2 and value (0x03 << 6)
// | 0x29 = 0xE9.
std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      length = 1;
      value = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2;
      value = b0 & 0x1F;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3;
      value = b0 & 0x0F;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4;
      value = b0 & 0x07;
      min = 0x10000;
    }
    // A lead byte from 0x80 to 0xBF, or 0xF8 and above, leaves length 0 and fails here, as does a
    // sequence cut off by the end of the text.
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms (below min), values past U+10FFFF and UTF-16 surrogates are refused as well.
    ok = ok && value >= min && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (!ok) {
      // Only the lead byte is consumed on failure, so its continuation bytes are decoded on later
      // steps, each as its own malformed value.
      out.push_back({static_cast<char32_t>(0x110000 + b0), i});
      ++i;
    } else {
      out.push_back({value, i});
      i += length;
    }
  }
  return out;
}

bool token_matches(const LabelPattern::Token& token, char32_t c) {
  using Kind = LabelPattern::Token::Kind;
  switch (token.kind) {
    case Kind::Literal:
      return token.literal == c;
    case Kind::AnyOne:
      return true;
    case Kind::AnyRun:
      return false;  // handled by the matcher
    case Kind::Set:
    case Kind::NotSet: {
      bool in = false;
      // Membership is tested against every range; a range whose first exceeds its last holds
      // nothing.
      for (const auto& r : token.ranges) in = in || (c >= r.first && c <= r.last);
      // The result is membership for Set and its negation for NotSet.
      return in == (token.kind == Kind::Set);
    }
  }
  return false;
}

}  // namespace

std::expected<LabelPattern, std::string> compile_label_pattern(std::string_view pattern) {
  using Kind = LabelPattern::Token::Kind;
  const std::vector<Char> chars = decode(pattern);
  LabelPattern compiled;
  compiled.source_ = std::string(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i].value;
    if (c == U'?') {
      compiled.tokens_.push_back({Kind::AnyOne, 0, {}});
    } else if (c == U'*') {
      // A run of stars is one star.
      if (compiled.tokens_.empty() || compiled.tokens_.back().kind != Kind::AnyRun) {
        compiled.tokens_.push_back({Kind::AnyRun, 0, {}});
      }
    } else if (c == U'[') {
      LabelPattern::Token set{Kind::Set, 0, {}};
      std::size_t j = i + 1;
      // After "[!", first is still true, so a "]" there is a member of the negated set.
      if (j < chars.size() && chars[j].value == U'!') {
        set.kind = Kind::NotSet;
        ++j;
      }
      bool closed = false;
      // A "]" right after the opening counts as a member, not as the end.
      for (bool first = true; j < chars.size(); first = false) {
        const char32_t m = chars[j].value;
        if (m == U']' && !first) {
          closed = true;
          break;
        }
        // A "-" between two characters makes a range unless the character after it is "]", so
        // "[a-]" holds "a" and "-", while "[a-b" becomes the range a to b and is then refused as
        // not closed.
        if (j + 2 < chars.size() && chars[j + 1].value == U'-' && chars[j + 2].value != U']') {
          set.ranges.push_back({m, chars[j + 2].value});
          j += 3;
        } else {
          set.ranges.push_back({m, m});
          ++j;
        }
      }
      if (!closed) {
        // The offset is the byte offset of the "[" in the pattern text.
        return std::unexpected("invalid label pattern `" + std::string(pattern) +
                               "`: the character set opened at offset " +
                               std::to_string(chars[i].offset) + " is not closed");
      }
      compiled.tokens_.push_back(std::move(set));
      // j rests on the closing "]", which the loop's ++i then steps past.
      i = j;
    } else {
      compiled.tokens_.push_back({Kind::Literal, c, {}});
    }
  }
  return compiled;
}

// Iterative matching that, on a mismatch, retries only from the last star:
// time is bounded by pattern length times label length, without recursion.
bool LabelPattern::matches(std::string_view label) const {
  const std::vector<Char> text = decode(label);
  const std::size_t n = tokens_.size();
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = n;  // none yet
  std::size_t resume = 0;
  while (t < text.size()) {
    // A star records itself and the label position it was entered at, and first tries matching an
    // empty run.
    if (p < n && tokens_[p].kind == Token::Kind::AnyRun) {
      star = p++;
      resume = t;
    } else if (p < n && token_matches(tokens_[p], text[t].value)) {
      ++p;
      ++t;
    } else if (star != n) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < n && tokens_[p].kind == Token::Kind::AnyRun) ++p;
  return p == n;
}

}  // namespace talvion::base
