// Small text operations shared by the layers.
#pragma once

#include <string>
#include <string_view>

namespace talvion::base {

// `text` with every occurrence of `from` (not empty) replaced by `to`, left
// to right; replaced text is not searched again.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Which characters markup escaping writes as entity references: "&", "<"
// and ">" always; with Escape also the apostrophe and the quotation mark.
enum class MarkupQuotes { Keep, Escape };

// Appends `text` to `out` with those characters written as XML 1.0's
// predefined entity references; every other byte unchanged.
inline void append_markup_escaped(std::string& out, std::string_view text, MarkupQuotes quotes) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '\'':
        if (quotes == MarkupQuotes::Escape) {
          out += "&apos;";
          continue;
        }
        break;
      case '"':
        if (quotes == MarkupQuotes::Escape) {
          out += "&quot;";
          continue;
        }
        break;
      default:
        break;
    }
    out += c;
  }
}

}  // namespace talvion::base
