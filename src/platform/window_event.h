// Events of one top-level window, as hooks and plugins receive them on the
// main thread after the matching page events have been published.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace talvion::platform {

// The user or the system asked to close the window. A plugin or hook may hold
// the close back with prevent_close(); the platform also holds it back while
// a page listens for the window's close-requested page event.
class CloseRequested {
 public:
  CloseRequested() : held_(std::make_shared<bool>(false)) {}
  void prevent_close() const { *held_ = true; }
  bool close_prevented() const { return *held_; }

 private:
  std::shared_ptr<bool> held_;
};

// The window has been destroyed; no event of it follows.
struct Destroyed {};
// The content (client) area's new size.
struct Resized {
  PhysicalSize size;
};
// The whole window's new outer position.
struct Moved {
  PhysicalPosition position;
};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize new_content_size;
};
struct DragDrop {
  enum class Phase { Enter, Over, Drop, Leave };
  Phase phase = Phase::Enter;
  std::vector<std::filesystem::path> paths;
  PhysicalPosition position;
};
struct ThemeChanged {
  enum class Theme { Light, Dark };
  Theme theme = Theme::Light;
};

using WindowEvent = std::variant<CloseRequested, Destroyed, Resized, Moved, Focused,
                                 ScaleFactorChanged, DragDrop, ThemeChanged>;

// The name of the page event published for a window event, e.g.
// "talvion://close-requested".
std::string_view window_event_page_name(const WindowEvent& event);

}  // namespace talvion::platform
