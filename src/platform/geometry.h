// Window and monitor geometry. Physical pixels are device pixels; logical
// pixels are physical pixels divided by the window's scale factor.
#pragma once

#include <cstdint>
#include <string>

namespace talvion::platform {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One monitor: the position and size of the whole monitor (not its work
// area) on the desktop, in physical pixels, and its scale factor.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Logical to physical, rounded to the nearest pixel.
PhysicalSize to_physical(LogicalSize size, double scale_factor);

}  // namespace talvion::platform
