// What the display the windows are on tells the application.
#pragma once

#include <gdk/gdk.h>

namespace talvion::platform::gtk {

// Whether top-level window positions can be read and set on `display`:
// on X11 they can; a Wayland compositor neither tells nor takes them.
bool window_positions_known(GdkDisplay* display);

}  // namespace talvion::platform::gtk
