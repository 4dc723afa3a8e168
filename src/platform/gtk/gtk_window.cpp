#include "platform/gtk/gtk_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

// From below: the loop this window reports to (see gtk_backend.h).
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_display.h"
#include "platform/gtk/gtk_sizing.h"
#include "platform/gtk/gtk_transport.h"
#include "platform/local_content_address.h"

namespace talvion::platform::gtk {

namespace {

bool dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  bool dark = prefer_dark != FALSE;
  if (name != nullptr) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    g_free(name);
  }
  return dark;
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(std::shared_ptr<GtkBackend> backend, NativeWindowId id)
    : backend_(backend), id_(id), transport_(std::make_shared<PageTransport>(backend, id)) {}

std::expected<std::unique_ptr<GtkNativeWindow>, std::string> GtkNativeWindow::build(
    std::shared_ptr<GtkBackend> backend, const NativeWindowSpec& spec, WebKitWebContext* context) {
  std::unique_ptr<GtkNativeWindow> self(new GtkNativeWindow(backend, spec.id));

  // The transport's message handler and its half of the transport live in
  // their own script world, out of every page script's sight; the page
  // world's half of the transport and then the platform's start scripts run
  // in the page's world. All of them in the main frame at document start.
  self->content_manager_ = GRef(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = self->content_manager_.get();
  if (!self->transport_->install(manager)) {
    return std::unexpected(std::string("the page transport could not be registered"));
  }
  for (const std::string& source : spec.start_scripts) add_start_script(manager, source, nullptr);

  GRef<WebKitSettings> settings_ref(webkit_settings_new());
  WebKitSettings* settings = settings_ref.get();
  // Site-specific quirks would change the user agent on some hosts.
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              manager, "settings", settings, nullptr));
  self->view_ = WEBKIT_WEB_VIEW(view);
  self->transport_->set_view(self->view_);
  self->label_ = spec.label;
  self->home_ = spec.address;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_role(w, spec.label.c_str());
  gtk_widget_set_name(window, spec.label.c_str());
  // Lengths beyond what the window system takes are clamped to its largest.
  const int scale = gtk_widget_get_scale_factor(window);
  int width = logical_length(spec.content_size.width, scale);
  int height = logical_length(spec.content_size.height, scale);
  if (spec.min_content_size) {
    GdkGeometry hints{};
    hints.min_width = logical_length(spec.min_content_size->width, scale);
    hints.min_height = logical_length(spec.min_content_size->height, scale);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    width = std::max(width, hints.min_width);
    height = std::max(height, hints.min_height);
  }
  gtk_window_set_default_size(w, width, height);
  gtk_window_set_resizable(w, spec.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(w, spec.always_on_top ? TRUE : FALSE);
  self->always_on_top_ = spec.always_on_top;
  gtk_window_set_focus_on_map(w, spec.focus ? TRUE : FALSE);
  if (spec.icon != nullptr && spec.icon->width > 0 && spec.icon->height > 0 &&
      spec.icon->rgba.size() >= std::size_t{4} * spec.icon->width * spec.icon->height) {
    // A view of the pixels, which the application holds for the whole run.
    self->icon_ = GRef(gdk_pixbuf_new_from_data(
        spec.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon->width),
        static_cast<int>(spec.icon->height), static_cast<int>(spec.icon->width * 4), nullptr,
        nullptr));
    gtk_window_set_icon(w, self->icon_.get());
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  self->connect_signals();

  webkit_web_view_load_uri(self->view_, spec.address.c_str());
  gtk_widget_show(view);
  if (spec.visible) {
    gtk_widget_show(window);
    if (spec.focus) gtk_window_present(w);
  }
  self->positions_known_ = window_positions_known(gtk_widget_get_display(window));
  self->reported_size_ = self->content_size();
  self->reported_position_ = self->outer_position();
  return self;
}

GtkNativeWindow::~GtkNativeWindow() {
  if (geometry_check_ != 0) g_source_remove(geometry_check_);
  // Waiters still held are dropped with the hold: their waits end unanswered.
  disconnect_signals();
  if (GtkWidget* window = std::exchange(window_, nullptr)) gtk_widget_destroy(window);
  view_ = nullptr;
}

void GtkNativeWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&on_active), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&on_scale), this);
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&on_theme), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&on_theme),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(&on_uri), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_process_terminated), this);
}

void GtkNativeWindow::disconnect_signals() {
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_handlers_disconnect_by_data(settings, this);
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
}

// --- Geometry. GTK measures in logical pixels; the platform in physical.

double GtkNativeWindow::scale_factor() const {
  if (window_ != nullptr && !backend_->display_lost()) {
    last_scale_ = gtk_widget_get_scale_factor(window_);
  }
  return last_scale_;
}

PhysicalSize GtkNativeWindow::content_size() const {
  if (window_ == nullptr || backend_->display_lost()) return last_size_;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window_);
  last_size_ = {to_physical_length(width, scale), to_physical_length(height, scale)};
  return last_size_;
}

std::optional<PhysicalPosition> GtkNativeWindow::outer_position() const {
  if (window_ == nullptr || !positions_known_ || backend_->display_lost()) return last_position_;
  const int scale = gtk_widget_get_scale_factor(window_);
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  last_position_ = {x * scale, y * scale};
  return last_position_;
}

bool GtkNativeWindow::is_maximized() const {
  if (window_ != nullptr && !backend_->display_lost()) {
    last_maximized_ = gtk_window_is_maximized(GTK_WINDOW(window_));
  }
  return last_maximized_;
}

bool GtkNativeWindow::is_minimized() const {
  if (window_ == nullptr || backend_->display_lost()) return last_minimized_;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  last_minimized_ = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return last_minimized_;
}

bool GtkNativeWindow::is_visible() const {
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

bool GtkNativeWindow::is_focused() const {
  return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_));
}

std::vector<Monitor> GtkNativeWindow::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display =
      window_ != nullptr ? gtk_widget_get_display(window_) : gdk_display_get_default();
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(
        Monitor{model != nullptr ? std::string(model) : "monitor-" + std::to_string(i),
                {area.x * scale, area.y * scale},
                {to_physical_length(area.width, scale), to_physical_length(area.height, scale)},
                static_cast<double>(scale)});
  }
  return out;
}

std::expected<void, std::string> GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  if (window_ == nullptr) return std::unexpected(std::string("the window is gone"));
  const int scale = std::max(gtk_widget_get_scale_factor(window_), 1);
  const int x = position.x / scale;
  const int y = position.y / scale;
  // Where positions are not told they cannot be set either: nothing to do.
  if (!positions_known_) return {};
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (!geometry_hold_.holding()) asked_size_.reset();
  asked_position_ = PhysicalPosition{x * scale, y * scale};
  geometry_hold_.requested(outer_position() == asked_position_);
  return {};
}

std::expected<void, std::string> GtkNativeWindow::set_content_size(PhysicalSize size) {
  if (window_ == nullptr) return std::unexpected(std::string("the window is gone"));
  const int scale = gtk_widget_get_scale_factor(window_);
  const int width = to_logical_length(size.width, scale);
  const int height = to_logical_length(size.height, scale);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  if (!geometry_hold_.holding()) asked_position_.reset();
  asked_size_ = PhysicalSize{to_physical_length(width, scale), to_physical_length(height, scale)};
  geometry_hold_.requested(content_size() == asked_size_);
  return {};
}

// --- Applying a set geometry. GTK sets a position or size by asking the
// window system, which answers later, in configure events that arrive after
// the call has returned; those events are reported as moves and resizes like
// any other, and a waiter learns when they are all out.

void GtkNativeWindow::when_geometry_applied(std::move_only_function<void()> done) {
  geometry_hold_.when_released(std::move(done));
}

void GtkNativeWindow::release_geometry_waiters(std::vector<GeometryHold::Waiter> waiters) {
  // What a configure event changed and no check has reported yet goes out
  // first, so that the waiters come after every event of the geometry.
  if (geometry_check_ != 0) {
    g_source_remove(std::exchange(geometry_check_, 0));
    check_geometry();
  }
  // Queued behind the events sent so far.
  for (auto& waiter : waiters) (void)backend_->post(std::move(waiter));
}

// --- Window operations.

void GtkNativeWindow::focus() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::hide() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}

// X11 and Wayland offer no protection from screen capture: the flag is kept
// as the window's state only.
void GtkNativeWindow::set_content_protected(bool value) { content_protected_ = value; }

void GtkNativeWindow::destroy() {
  // The destroy signal reports Destroyed.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkNativeWindow::deliver_event(std::span<const EventCallback> listeners,
                                    std::string_view event, const JsonValue& payload) {
  if (view_ == nullptr) return;
  // In the transport's world, which hands it to the page only in the
  // document whose token and period it carries: whatever the web process
  // shows by the time it runs the script, no other document hears these
  // listeners' events.
  transport_->deliver(listeners, event, payload);
}

std::string GtkNativeWindow::current_address() const { return transport_->address(); }

// --- Signals.

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  // The platform decides: it closes the window unless the close is held back.
  window.backend_->send_event(window.id_, CloseRequested{});
  return TRUE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  // GTK has unrealized the window by now: what it last showed stays as read.
  window.disconnect_signals();
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.transport_->set_view(nullptr);
  // No more geometry will come: whoever waits for it is let go.
  window.geometry_hold_.end();
  window.backend_->send_event(window.id_, Destroyed{});
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  // GTK takes the new size in its own handler; the check runs after it.
  if (window.geometry_check_ == 0) {
    window.geometry_check_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkNativeWindow*>(data)->check_geometry();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
  return FALSE;
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  // Kept as it changes, so that the exit steps after a lost display see the
  // state the window was last in (a tiling window manager's maximized one).
  window.last_maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window.last_minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkNativeWindow::check_geometry() {
  geometry_check_ = 0;
  if (window_ == nullptr) return;
  const PhysicalSize size = content_size();
  const std::optional<PhysicalPosition> position = outer_position();
  if (size != reported_size_) {
    reported_size_ = size;
    backend_->send_event(id_, Resized{size});
  }
  if (position && position != reported_position_) {
    reported_position_ = position;
    backend_->send_event(id_, Moved{*position});
  }
  // The window system has answered what was set. Where it shows what was
  // asked for, the hold ends now; with a geometry of its own choosing, after
  // a quiet spell, which every further configure event starts again.
  geometry_hold_.configured((!asked_size_ || size == *asked_size_) &&
                            (!asked_position_ || position == asked_position_));
}

void GtkNativeWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  if (window.window_ == nullptr) return;
  window.backend_->send_event(window.id_, Focused{window.is_focused()});
}

void GtkNativeWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  if (window.window_ == nullptr) return;
  window.backend_->send_event(window.id_,
                              ScaleFactorChanged{window.scale_factor(), window.content_size()});
}

void GtkNativeWindow::on_theme(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  window.backend_->send_event(window.id_, ThemeChanged{dark_theme() ? ThemeChanged::Theme::Dark
                                                                    : ThemeChanged::Theme::Light});
}

void GtkNativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window.provisional_ = true;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    window.provisional_ = false;
    window.committed_ = true;
    const char* uri = webkit_web_view_get_uri(view);
    window.transport_->committed(uri != nullptr ? uri : "");
  }
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*,
                                         gpointer self) {
  // A load that failed before it committed leaves the old document.
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)
    static_cast<GtkNativeWindow*>(self)->provisional_ = false;
  return FALSE;
}

void GtkNativeWindow::on_uri(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  // Outside a load this is a same-document navigation (history, fragment).
  if (window.provisional_ || window.view_ == nullptr) return;
  if (const char* uri = webkit_web_view_get_uri(window.view_)) window.transport_->moved(uri);
}

void GtkNativeWindow::on_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto& window = *static_cast<GtkNativeWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it was ended";
  // The document is gone with its process: nothing of it is answered or
  // delivered to any more.
  window.provisional_ = false;
  window.transport_->ended();
  const gint64 now = g_get_monotonic_time();
  std::erase_if(window.reloads_,
                [now](gint64 at) { return now - at > RELOAD_SPAN_SECONDS * G_USEC_PER_SEC; });
  if (window.reloads_.size() >= static_cast<std::size_t>(RELOAD_LIMIT)) {
    std::fprintf(stderr,
                 "the web process of window \"%s\" ended (%s); not loading its page again after "
                 "%d loads within %lld seconds\n",
                 window.label_.c_str(), why, RELOAD_LIMIT,
                 static_cast<long long>(RELOAD_SPAN_SECONDS));
    return;
  }
  window.reloads_.push_back(now);
  // As the page view's first load: the application's own content may open.
  window.committed_ = false;
  std::fprintf(stderr, "the web process of window \"%s\" ended (%s); loading its page again\n",
               window.label_.c_str(), why);
  webkit_web_view_load_uri(view, window.home_.c_str());
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) return FALSE;
  // The application's own content is served on its custom scheme only; over
  // http(s) the local content host would reach whatever listens on the
  // loopback interface, which must not pass for the application's content.
  const std::string_view address(uri);
  const std::string own_prefix = std::string(LOCAL_CONTENT_SCHEME) + ":";
  const bool own_scheme = address.starts_with(own_prefix);
  if (!own_scheme && is_local_content_address(address)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The application's own content counts as local content for every
  // command: it opens as a page view's first load, or from the application's
  // own content, never from another page.
  const auto& window = *static_cast<GtkNativeWindow*>(self);
  if (own_scheme && window.committed_ && !window.transport_->address().starts_with(own_prefix)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace talvion::platform::gtk
