#include "platform/gtk/gtk_display.h"

#include <glib-unix.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/backend.h"
#include "platform/gtk/end_watch.h"

namespace talvion::platform::gtk {

namespace {

void (*on_lost)() = nullptr;

void lose() {
  if (on_lost != nullptr) on_lost();
  _exit(1);
}

// The connection's socket was closed by its other end. Watched at a higher
// priority than GDK's own event source, so that this runs before GDK reads
// from the dead connection (GDK's Wayland backend ends the process there).
gboolean on_hang_up(gint, GIOCondition, gpointer) {
  lose();
  return G_SOURCE_REMOVE;
}

#ifdef GDK_WINDOWING_X11
// Xlib calls this when a read or write on the connection fails, wherever it
// happens; it must not return.
int on_x_io_error(Display*) {
  lose();
  return 0;
}
#endif

int connection_socket(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return ConnectionNumber(gdk_x11_display_get_xdisplay(display));
#endif
  return -1;
}

}  // namespace

bool window_positions_known(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) return false;
#endif
  return true;
}

void watch_display_loss(GdkDisplay* display, void (*lost)()) {
  if (display == nullptr) return;
  on_lost = lost;
#ifdef GDK_WINDOWING_X11
  // In place of GDK's handler, which ends the process at once.
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(&on_x_io_error);
#endif
  if (const int socket = connection_socket(display); socket >= 0) {
    g_unix_fd_add_full(G_PRIORITY_HIGH, socket, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                       &on_hang_up, nullptr, nullptr);
  }
}

void watch_display_end_from_start() {
  // GTK's own start-up goes on from the display's opening to the
  // accessibility bridge, which may wait long for the session bus: the end
  // watch takes the connection as soon as it is the default one, ahead of
  // GTK's own handler of that moment.
  g_signal_connect(gdk_display_manager_get(), "notify::default-display",
                   G_CALLBACK(+[](GdkDisplayManager* manager, GParamSpec*, gpointer) {
                     GdkDisplay* display = gdk_display_manager_get_default_display(manager);
                     if (display == nullptr) return;
                     watch_display_socket(connection_socket(display), display_lost_text(display),
                                          DISPLAY_LOST_EXIT_CODE, &lose);
                   }),
                   nullptr);
}

std::string display_lost_text(GdkDisplay* display) {
  const char* name = display != nullptr ? gdk_display_get_name(display) : nullptr;
  std::string text = "the connection to the display was lost";
  if (name != nullptr && *name != '\0') text += std::string(" (") + name + ")";
  return text;
}

}  // namespace talvion::platform::gtk
