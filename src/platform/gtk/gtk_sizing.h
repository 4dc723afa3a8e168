// Window lengths between the platform's pixels and GTK's: physical pixels are
// GTK's logical ones times the scale factor, and every length handed to GTK
// is clamped to what an X11 window takes, so that no size can wrap.
#pragma once

#include <cstdint>

namespace talvion::platform::gtk {

// The largest width or height of a native X11 window, in device pixels (the
// protocol carries window sizes in 16 bits).
inline constexpr int MAX_NATIVE_WINDOW_LENGTH = 65535;

// The largest logical length that stays within MAX_NATIVE_WINDOW_LENGTH at
// the scale factor `scale` (a scale below 1 counts as 1).
int max_logical_length(int scale);

// A length of the window settings (logical pixels, any double) as GTK takes
// it: rounded to the nearest whole pixel, at least 1, at most
// max_logical_length(scale). Not-a-number gives 1, infinity the largest.
int logical_length(double value, int scale);

// A physical length as logical pixels at `scale`: at least 1, at most
// max_logical_length(scale).
int to_logical_length(std::uint32_t physical, int scale);

// A logical length GTK reports, in physical pixels; 0 for a length that is
// not positive.
std::uint32_t to_physical_length(int logical, int scale);

}  // namespace talvion::platform::gtk
