#include "bridge/window_state_geometry.h"

#include <array>
#include <utility>

namespace talvion::bridge {
namespace {

// x + width in 32 bits, wrapping like the saved coordinates' own type.
std::int32_t add_wrapping(std::int32_t origin, std::uint32_t extent) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(origin) + extent);
}

}  // namespace

bool corner_on_monitor(const SavedWindowState& record, const MonitorArea& monitor) {
  const std::int32_t right = add_wrapping(record.x, record.width);
  const std::int32_t bottom = add_wrapping(record.y, record.height);
  const std::array<std::pair<std::int32_t, std::int32_t>, 4> corners = {{
      {record.x, record.y},
      {right, record.y},
      {record.x, bottom},
      {right, bottom},
  }};
  // The monitor's far edges in 64 bits: a monitor's extent is no saved value.
  const std::int64_t monitor_right = std::int64_t{monitor.left} + monitor.width;
  const std::int64_t monitor_bottom = std::int64_t{monitor.top} + monitor.height;
  for (const auto& [cx, cy] : corners) {
    if (monitor.left <= cx && cx < monitor_right && monitor.top <= cy && cy < monitor_bottom) {
      return true;
    }
  }
  return false;
}

}  // namespace talvion::bridge
