#include "platform/window_event.h"

#include "base/overload.h"

namespace talvion::platform {

WindowEventKind window_event_kind(const WindowEvent& event) {
  return std::visit(base::Overload{
                        [](const CloseRequested&) { return WindowEventKind::CloseAttempt; },
                        [](const Destroyed&) { return WindowEventKind::Destruction; },
                        [](const Resized&) { return WindowEventKind::Resize; },
                        [](const Moved&) { return WindowEventKind::Move; },
                        [](const Focused&) { return WindowEventKind::FocusChange; },
                        [](const ScaleFactorChanged&) { return WindowEventKind::ScaleChange; },
                        [](const DragDrop&) { return WindowEventKind::DragAndDrop; },
                        [](const ThemeChanged&) { return WindowEventKind::ThemeChange; },
                    },
                    event);
}

std::string_view window_event_page_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseAttempt:
      return "talvion://close-requested";
    case WindowEventKind::Destruction:
      return "talvion://destroyed";
    case WindowEventKind::Resize:
      return "talvion://resize";
    case WindowEventKind::Move:
      return "talvion://move";
    case WindowEventKind::FocusChange:
      return "talvion://focus-change";
    case WindowEventKind::ScaleChange:
      return "talvion://scale-change";
    case WindowEventKind::DragAndDrop:
      return "talvion://drag-drop";
    case WindowEventKind::ThemeChange:
      return "talvion://theme-changed";
  }
  return "";
}

}  // namespace talvion::platform
