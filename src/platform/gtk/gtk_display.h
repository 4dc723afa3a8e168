// What the display the windows are on tells the application, and when it
// goes away.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace talvion::platform::gtk {

// Whether top-level window positions can be read and set on `display`:
// on X11 they can; a Wayland compositor neither tells nor takes them.
bool window_positions_known(GdkDisplay* display);

// Calls `lost` (a plain function: it may run inside the window system's
// library) when the connection to `display` breaks: the X server or the
// Wayland compositor ended, or the connection failed. `lost` must not
// return; where it does, the process ends with status 1. Call once, on the
// loop thread, right after the display was opened.
void watch_display_loss(GdkDisplay* display, void (*lost)());

// "the connection to the display was lost (:1)", with GDK's name of the display.
std::string display_lost_text(GdkDisplay* display);

}  // namespace talvion::platform::gtk
