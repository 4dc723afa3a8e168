// The parts of a window's state that the window-state facility saves and
// applies, as a bit set.
#pragma once

#include <cstdint>

namespace talvion::bridge {

enum class WindowStateMask : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};

constexpr WindowStateMask operator|(WindowStateMask a, WindowStateMask b) {
  return static_cast<WindowStateMask>(static_cast<std::uint32_t>(a) |
                                      static_cast<std::uint32_t>(b));
}

constexpr bool mask_has(WindowStateMask mask, WindowStateMask part) {
  return (static_cast<std::uint32_t>(mask) & static_cast<std::uint32_t>(part)) != 0;
}

// All six parts: the facility's mask when none is given.
inline constexpr auto WINDOW_STATE_MASK_ALL = static_cast<WindowStateMask>(63);
// Size and position: what the shell keeps.
inline constexpr WindowStateMask WINDOW_STATE_MASK_SIZE_POSITION =
    WindowStateMask::Size | WindowStateMask::Position;

}  // namespace talvion::bridge
