// One native window of the GTK backend: a GtkWindow holding one
// WebKitWebView. It turns the window's GTK signals into platform window
// events, the page view's messages into page calls, and reads and sets
// geometry in physical pixels (GTK's logical pixels times the scale factor).
// Internal to src/platform/gtk; every method runs on the loop thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/geometry_hold.h"
#include "platform/gtk/gtk_object.h"
#include "platform/gtk/gtk_transport.h"

namespace talvion::platform::gtk {

class GtkBackend;

// How many times a window loads its page again after its web process ended
// within RELOAD_SPAN_SECONDS; a process that ends once more within the span
// leaves the window as it is.
inline constexpr int RELOAD_LIMIT = 3;
inline constexpr gint64 RELOAD_SPAN_SECONDS = 60;

class GtkNativeWindow final : public NativeWindow {
 public:
  // Builds and, when its settings say so, shows the window. `context` is the
  // page data the page view shares with others.
  static std::expected<std::unique_ptr<GtkNativeWindow>, std::string> build(
      std::shared_ptr<GtkBackend> backend, const NativeWindowSpec& spec, WebKitWebContext* context);
  ~GtkNativeWindow() override;

  PhysicalSize content_size() const override;
  std::optional<PhysicalPosition> outer_position() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  double scale_factor() const override;
  std::vector<Monitor> monitors() const override;
  std::expected<void, std::string> set_outer_position(PhysicalPosition position) override;
  std::expected<void, std::string> set_content_size(PhysicalSize size) override;
  void when_geometry_applied(std::move_only_function<void()> done) override;
  void focus() override;
  void hide() override;
  void set_content_protected(bool value) override;
  void destroy() override;
  void deliver_event(std::span<const EventCallback> listeners, std::string_view event,
                     const JsonValue& payload) override;
  std::string current_address() const override;

 private:
  GtkNativeWindow(std::shared_ptr<GtkBackend> backend, NativeWindowId id);

  void connect_signals();
  void disconnect_signals();
  void check_geometry();
  // Lets the waiters of a set geometry go, behind its events.
  void release_geometry_waiters(std::vector<GeometryHold::Waiter> waiters);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_uri(GObject*, GParamSpec*, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);

  std::shared_ptr<GtkBackend> backend_;
  const NativeWindowId id_;
  // The page view's transport; it keeps the current main-frame address: the
  // last committed one, moved by same-document navigations; a load still
  // being asked for (whose address WebKit already reports) does not move it.
  std::shared_ptr<PageTransport> transport_;

  GtkWidget* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_manager_;
  GRef<GdkPixbuf> icon_;  // a view of the icon pixels

  // The window's label and its own page, loaded again when its web process
  // ends; the monotonic times of the latest such loads.
  std::string label_;
  std::string home_;
  std::vector<gint64> reloads_;

  bool provisional_ = false;
  bool committed_ = false;  // a main-frame document has committed

  // What the window last showed, kept at every reading (each configure event
  // and each change of its state is read) and answered once it or the
  // display is gone: the platform may
  // still ask between the destruction and its Destroyed event, and the exit
  // steps ask after the display was lost.
  mutable PhysicalSize last_size_;
  mutable std::optional<PhysicalPosition> last_position_;
  mutable double last_scale_ = 1.0;
  mutable bool last_maximized_ = false;
  mutable bool last_minimized_ = false;

  bool always_on_top_ = false;
  bool content_protected_ = false;
  // Whether the window system tells top-level positions (Wayland does not:
  // there the window is never moved and never reports a move).
  bool positions_known_ = true;
  PhysicalSize reported_size_;
  std::optional<PhysicalPosition> reported_position_;
  guint geometry_check_ = 0;  // the queued check's idle source
  // What was asked for since the hold began: once the window shows it, the
  // hold ends.
  std::optional<PhysicalSize> asked_size_;
  std::optional<PhysicalPosition> asked_position_;

  // Who waits for the position and size last set, until the window system
  // has answered.
  GlibHoldTimers hold_timers_{[this](HoldTimer timer) { geometry_hold_.timer_ran_out(timer); }};
  GeometryHold geometry_hold_{hold_timers_, [this](std::vector<GeometryHold::Waiter> waiters) {
                                release_geometry_waiters(std::move(waiters));
                              }};
};

}  // namespace talvion::platform::gtk
