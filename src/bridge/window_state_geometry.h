// Plain-geometry rules of the window-state facility, in physical pixels.
#pragma once

#include <cstdint>

#include "bridge/window_state_record.h"

namespace talvion::bridge {

// A whole monitor (not its work area): its left and top edge and its size.
struct MonitorArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The position a new record takes where the window system tells none: so far
// off every monitor that corner_on_monitor never finds a corner of it on one,
// so the record never places the window; its size still applies.
inline constexpr std::int32_t UNKNOWN_POSITION = INT32_MIN;

// True when a corner of the record's rectangle (x, y, width, height) lies on
// the monitor. The corners are summed in wrapping 32-bit arithmetic; the
// monitor's right and bottom edges belong to no monitor.
bool corner_on_monitor(const SavedWindowState& record, const MonitorArea& monitor);

}  // namespace talvion::bridge
