// The saved state of one window and the table of saved states by label.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace talvion::bridge {

// Geometry is in physical pixels: the content size without the frame and
// the outer position of the whole window.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// A record equal to the default one counts as no saved state.
inline bool is_default_record(const SavedWindowState& record) {
  return record == SavedWindowState{};
}

// Keyed by window label; ordered by label bytes, which is also the order in
// which the file lists them.
using WindowStateTable = std::map<std::string, SavedWindowState, std::less<>>;

}  // namespace talvion::bridge
