// ShellWindow: a shared handle to one top-level window with one page view of
// the same label, its settings and its operations. Geometry is physical
// pixels here; settings take logical pixels. Called off the main thread, an
// operation is posted to the event loop and its answer awaited. An operation
// fails with a base::TextError, whose text names what went wrong.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_error.h"
#include "platform/application_error.h"
#include "platform/application_handle.h"
#include "platform/geometry.h"
#include "url/url.h"

namespace talvion::platform {

class WindowCore;  // the application's record of one window (window_core.h)

class ShellWindow {
 public:
  explicit ShellWindow(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

  // The window's label, which is also its page view's label.
  const std::string& label() const;
  ApplicationHandle app_handle() const;

  WindowCore& core() const { return *core_; }
  const std::shared_ptr<WindowCore>& shared_core() const { return core_; }

  friend bool operator==(const ShellWindow& a, const ShellWindow& b) { return a.core_ == b.core_; }

 private:
  std::shared_ptr<WindowCore> core_;
};

// Posts a request to destroy the window and returns at once; the event loop
// destroys it later without a close attempt (the window sees only its
// Destroyed event). A request for a window already gone does nothing. Fails
// when the event loop no longer takes requests.
std::expected<void, base::TextError> destroy_window(const ShellWindow& window);

std::expected<PhysicalSize, base::TextError> window_content_size(const ShellWindow& window);
// None where the window system does not tell top-level positions (Wayland).
std::expected<std::optional<PhysicalPosition>, base::TextError> window_outer_position(
    const ShellWindow& window);
std::expected<bool, base::TextError> window_is_maximized(const ShellWindow& window);
std::expected<bool, base::TextError> window_is_minimized(const ShellWindow& window);
std::expected<bool, base::TextError> window_is_visible(const ShellWindow& window);
std::expected<double, base::TextError> window_scale_factor(const ShellWindow& window);
// The monitors in the platform's order.
std::expected<std::vector<Monitor>, base::TextError> list_monitors(const ShellWindow& window);
std::expected<void, base::TextError> set_window_outer_position(const ShellWindow& window,
                                                               PhysicalPosition position);
std::expected<void, base::TextError> set_window_physical_content_size(const ShellWindow& window,
                                                                      PhysicalSize size);
// Waits until the window system has applied the position and size last set
// on the window (or a short bound of the backend has passed) and the
// resizes and moves that this caused have reached the window-event hooks.
// `on_applied`, when given, runs on the event loop at that moment, before
// any later event reaches the hooks; when the wait ends otherwise (the
// window or the loop went first) it does not run. On the event loop's own
// thread nothing can be waited for: `on_applied` runs at once.
std::expected<void, base::TextError> await_window_geometry(
    const ShellWindow& window, std::move_only_function<void()> on_applied = nullptr);
// Brings a visible, not minimized window to the foreground and gives it the
// keyboard focus; otherwise nothing changes.
std::expected<void, base::TextError> set_window_focus(const ShellWindow& window);
// Screen-capture protection, kept as window state on this system (X11 and
// Wayland offer no such protection). Works on a window whose native part is
// still being built: it is kept and applies from then on.
std::expected<void, base::TextError> set_content_protected(const ShellWindow& window, bool value);
bool is_content_protected(const ShellWindow& window);

// What a page view opens: an external address, or a path of the
// application's own content.
struct WindowSettings {
  WindowSettings(ApplicationHandle app, std::string label, url::Url external_address)
      : app(std::move(app)),
        label(std::move(label)),
        external_address(std::move(external_address)) {}

  ApplicationHandle app;
  std::string label;
  url::Url external_address;
  std::string title;  // the platform's default title is the product name
  std::optional<LogicalSize> content_size;
  std::optional<LogicalSize> min_content_size;
  // Run in the main frame of every document, after the platform's and the
  // plugins' start scripts and the page API scripts, in this order.
  std::vector<std::string> start_scripts;
  std::optional<std::string> user_agent;
  bool always_on_top = false;
  bool focus = true;
  bool resizable = true;
  bool visible = true;
};

WindowSettings new_window_settings(const ApplicationHandle& app, std::string label,
                                   url::Url external_address);

// Builds the window and its page view, which the application keeps under the
// label, and runs the plugins' window-created steps on the calling thread.
// Fails with WindowLabelInUse when a window with the label exists. Any thread.
std::expected<ShellWindow, ApplicationError> build_window(WindowSettings settings);

}  // namespace talvion::platform
