// IconImage: a window or application icon as RGBA pixels, viewed in place or
// owned.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace talvion::platform {

// An RGBA image (straight alpha, rows top to bottom). The pixels are a view
// of compiled-in data or owned by `owned`.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> owned;
};

}  // namespace talvion::platform
