// The monitor-corner rule of the window-state facility.
#include <gtest/gtest.h>

#include "bridge/window_state_geometry.h"

namespace talvion::bridge {
namespace {

SavedWindowState rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  // Only the position and size are set; every other field keeps SavedWindowState's default.
  SavedWindowState r;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  return r;
}

TEST(CornerOnMonitor, Cases) {
  // The expected results fit one rule. The record's bottom-right point (x + width, y + height)
  // must fall in the half-open range [left, left + width) by [top, top + height) of the monitor.
  // For rect(-401, -301, 400, 300) that point is (-1, -1), just outside; for rect(1520, 100, 400,
  // 300) it is (1920, 400), the first column of right_screen.
  const MonitorArea screen{0, 0, 1920, 1080};
  const MonitorArea right_screen{1920, 0, 1280, 1024};
  struct Case {
    const char* name;
    SavedWindowState record;
    MonitorArea monitor;
    bool want;
  };
  const Case cases[] = {
      {"inside", rect(100, 100, 400, 300), screen, true},
      {"only the bottom-right corner inside", rect(-390, -290, 400, 300), screen, true},
      {"top-left corner on the origin", rect(0, 0, 10, 10), screen, true},
      {"left edge on the right edge", rect(1920, 100, 400, 300), screen, false},
      {"top edge on the bottom edge", rect(100, 1080, 400, 300), screen, false},
      {"bottom-right corner on the top-left pixel", rect(-400, -300, 400, 300), screen, true},
      {"one pixel short of the top-left pixel", rect(-401, -301, 400, 300), screen, false},
      {"right edge ends on the left edge of the next", rect(1520, 100, 400, 300), right_screen,
       true},
      {"far off", rect(5000, 5000, 10, 10), screen, false},
      {"negative monitor", rect(-1000, 10, 10, 10), MonitorArea{-1280, 0, 1280, 1024}, true},
      {"zero-size monitor", rect(0, 0, 10, 10), MonitorArea{0, 0, 0, 0}, false},
      // x + width wraps around in 32 bits to a point on the monitor.
      {"wrapping sum", rect(2147483647, 10, 2147483650u, 10), screen, true},
  };
  for (const Case& c : cases) {
    // The case name is printed with any mismatch.
    EXPECT_EQ(corner_on_monitor(c.record, c.monitor), c.want) << c.name;
  }
}

}  // namespace
}  // namespace talvion::bridge
