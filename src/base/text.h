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

}  // namespace talvion::base
