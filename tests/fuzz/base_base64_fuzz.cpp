// Decoding any text must not crash, and what the encoder writes must decode
// back to the same bytes and encode again to the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvion::base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decode_base64_strict(text)) {
    // Strict decoding accepts only the canonical form.
    if (encode_base64(*decoded) != text) std::abort();
  }
  const std::string encoded = encode_base64(std::span(data, size));
  auto back = decode_base64_strict(encoded);
  if (!back || back->size() != size ||
      (size > 0 && !std::equal(back->begin(), back->end(), data))) {
    std::abort();
  }
  return 0;
}
