/*
 * Converts window lengths between logical and physical pixels, clamping each result so that the
 * length times the scale stays within MAX_NATIVE_WINDOW_LENGTH.
 */
#include "platform/gtk/gtk_sizing.h"

#include <algorithm>
#include <cmath>

namespace talvion::platform::gtk {

// At scale 2 this is 65535 / 2 = 32767; a scale of 0 or below divides by 1.
int max_logical_length(int scale) { return MAX_NATIVE_WINDOW_LENGTH / std::max(scale, 1); }

int logical_length(double value, int scale) {
  const int largest = max_logical_length(scale);
  if (std::isnan(value) || value < 1.0) return 1;
  // Compared before the conversion: a double beyond int's range has no
  // defined conversion.
  if (value >= static_cast<double>(largest)) return largest;
  return std::clamp(static_cast<int>(std::lround(value)), 1, largest);
}

int to_logical_length(std::uint32_t physical, int scale) {
  // Integer division truncates: 5 physical pixels at scale 2 give 2 logical ones, and 1 gives 0,
  // which the clamp raises to 1.
  const std::uint32_t logical = physical / static_cast<std::uint32_t>(std::max(scale, 1));
  return static_cast<int>(std::clamp<std::uint32_t>(
      logical, 1u, static_cast<std::uint32_t>(max_logical_length(scale))));
}

std::uint32_t to_physical_length(int logical, int scale) {
  return logical <= 0
             ? 0u
             : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(std::max(scale, 1));
}

}  // namespace talvion::platform::gtk
