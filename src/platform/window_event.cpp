#include "platform/window_event.h"

#include "base/overload.h"

namespace talvion::platform {

std::string_view window_event_page_name(const WindowEvent& event) {
  return std::visit(base::Overload{
                        [](const CloseRequested&) { return "talvion://close-requested"; },
                        [](const Destroyed&) { return "talvion://destroyed"; },
                        [](const Resized&) { return "talvion://resize"; },
                        [](const Moved&) { return "talvion://move"; },
                        [](const Focused&) { return "talvion://focus-change"; },
                        [](const ScaleFactorChanged&) { return "talvion://scale-change"; },
                        [](const DragDrop&) { return "talvion://drag-drop"; },
                        [](const ThemeChanged&) { return "talvion://theme-changed"; },
                    },
                    event);
}

}  // namespace talvion::platform
