// Fuzzes URL pattern parsing and matching: the first line is the pattern,
// the rest the address. The linear matcher (test) and the regular-expression
// matcher (exec) must agree whenever test refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view pattern_text = input.substr(0, newline);
  std::string_view address =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto pattern = talvion::url::parse_url_pattern(pattern_text);
  if (!pattern) {
    if (pattern.error().empty()) std::abort();
    return 0;
  }
  if ((*pattern)->source() != pattern_text) std::abort();
  auto url = talvion::url::parse_url(address);
  if (!url) return 0;
  bool admitted = (*pattern)->test(*url);
  auto groups = (*pattern)->exec(*url);
  // exec may end in an engine limit (no match) where test admits, never the reverse.
  if (!admitted && groups) std::abort();
  return 0;
}
