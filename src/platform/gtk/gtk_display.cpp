#include "platform/gtk/gtk_display.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace talvion::platform::gtk {

bool window_positions_known(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) return false;
#endif
  return true;
}

}  // namespace talvion::platform::gtk
