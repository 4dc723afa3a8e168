/*
 * Converts logical sizes to physical pixels, rounding each side and clamping it to the uint32
 * range.
 */
#include "platform/geometry.h"

#include <cmath>

namespace talvion::platform {

PhysicalSize to_physical(LogicalSize size, double scale_factor) {
  auto one = [scale_factor](double v) {
    double scaled = std::round(v * scale_factor);
    // Written negated so NaN also gives 0; e.g. width 100.4 at scale 1.5 is 150.6, which gives
    // 151.
    if (!(scaled > 0)) return std::uint32_t{0};
    if (scaled > 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(scaled);
  };
  return {one(size.width), one(size.height)};
}

}  // namespace talvion::platform
