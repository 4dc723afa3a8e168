// The backend interface that the GTK and headless backends implement: native
// windows with one page view each, the page transport, and the event loop.
// Backends see only platform types; they never include system headers.
//
// The page transport contract. Every backend puts its own transport in front
// of the platform's start scripts of each page view's main frame (in what
// script worlds it needs); in the page's world it must define the
// non-enumerable global `__TALVION_IPC__` with
//   post(key, args) -> Promise resolving with the answer's JSON value, or
//                      rejecting with the error text;
// the platform's own start script then defines `__TALVION_INTERNALS__`
// (labels, callback table) on top of it and hands the transport its event
// receiver with `__TALVION_IPC__.receive(fn)`. NativeWindow::deliver_event
// calls that receiver as fn(event, payload, [[handler, id], ...]) in the
// document whose listeners they are, and in no other.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/icon_image.h"
#include "platform/json.h"
#include "platform/window_event.h"
#include "url/url.h"

namespace talvion::platform {

using NativeWindowId = std::uint64_t;

// What the backend needs to build one window and its page view.
struct NativeWindowSpec {
  NativeWindowId id = 0;
  std::string label;
  std::string address;  // the serialized address the page view opens
  std::string title;
  LogicalSize content_size{800, 600};
  std::optional<LogicalSize> min_content_size;
  // The platform's start scripts of the main frame, in order; the backend
  // runs its transport before them.
  std::vector<std::string> start_scripts;
  std::optional<std::string> user_agent;
  bool always_on_top = false;
  bool focus = true;
  bool resizable = true;
  bool visible = true;
  const IconImage* icon = nullptr;  // held by the application for the whole run
  // Page data (cookies, storage, cache) folder shared by all page views.
  std::string data_folder;
};

// One page call as the transport delivers it, before its arguments are read.
struct PageMessage {
  std::string key;
  // The page view's main-frame address when the message arrived, parsed
  // once per navigation and shared by its calls; null when it does not parse.
  std::shared_ptr<const url::Url> page_address;
  // Called on the loop thread with ok and the JSON answer (or the error text
  // as a JSON string); the platform calls it exactly once.
  std::move_only_function<void(bool ok, JsonValue value)> reply;
};

// Runs an admitted page call once the backend has read its arguments (null
// for none), or answers the error text of their reading. Called once, on the
// loop thread; the arguments of one page view's calls are handed over in the
// order the calls came. Gives back what the command left of the arguments
// when it ran, for the backend to let go where it costs the loop nothing.
using PageCallRun = std::move_only_function<JsonValue(std::expected<JsonValue, std::string> args)>;

// One listener's part of an event delivery: its page callback's number and
// its listener number.
struct EventCallback {
  std::uint64_t handler = 0;
  std::uint64_t id = 0;
};

// The response to a request for the application's own content.
struct LocalContent {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// The platform side, called by the backend on the loop thread.
class BackendClient {
 public:
  virtual ~BackendClient() = default;
  virtual void window_event(NativeWindowId id, WindowEvent event) = 0;
  // Decides a page call from its key, the window and the page's address,
  // before its arguments are read: a refused call is answered at once and
  // gives an empty run; an admitted one gives the step that runs it.
  virtual PageCallRun page_message(NativeWindowId id, PageMessage message) = 0;
  // A document committed in the window's main frame (navigation, reload, a
  // return from the back/forward cache): the listeners of the one before are
  // dropped. Called before any message of the new document is handled.
  virtual void document_started(NativeWindowId id) = 0;
  // A request path of the local content scheme or host.
  virtual std::optional<LocalContent> local_content(std::string_view request_path) = 0;
  // The session asks the application to end (a termination signal, say):
  // it ends as when its windows are closed, with its exit steps.
  virtual void end_requested() = 0;
  // The display the windows were on is gone (its server ended, its
  // connection broke): nothing can be asked of the window system any more,
  // and the windows answer with the geometry it last reported. The
  // application ends at once: its exit steps run, `reason` goes to standard
  // error as one line, and the process ends with DISPLAY_LOST_EXIT_CODE.
  // Called on the loop thread, from inside the window system's library.
  virtual void display_lost(std::string_view reason) = 0;
};

// The exit status of a program whose display was lost.
inline constexpr int DISPLAY_LOST_EXIT_CODE = 1;

// One native window; every method is called on the loop thread.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual PhysicalSize content_size() const = 0;
  // None where the window system does not tell top-level positions.
  virtual std::optional<PhysicalPosition> outer_position() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  // Where positions are not told, this does nothing and succeeds.
  virtual std::expected<void, std::string> set_outer_position(PhysicalPosition position) = 0;
  virtual std::expected<void, std::string> set_content_size(PhysicalSize size) = 0;
  // Calls `done` on the loop once the window system has applied the position
  // and size last set, and the resizes and moves that this caused have been
  // queued as events ahead of it; or once a short bound has passed. A
  // backend that applies them at once, with their events queued already,
  // calls it right away.
  virtual void when_geometry_applied(std::move_only_function<void()> done) { done(); }
  // Brings the window to the foreground and gives it the keyboard focus.
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void set_content_protected(bool value) = 0;
  // Destroys the window without a close attempt; the backend then reports
  // Destroyed for it.
  virtual void destroy() = 0;
  // Closing after a close attempt that nobody held back: same as destroy().
  virtual void close() { destroy(); }
  // Calls the page callbacks of `listeners` with {event, id, payload}, in one
  // script that carries the payload once.
  virtual void deliver_event(std::span<const EventCallback> listeners, std::string_view event,
                             const JsonValue& payload) = 0;
  // The page view's current main-frame address.
  virtual std::string current_address() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // On the loop thread.
  virtual std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const NativeWindowSpec& spec) = 0;

  // Runs the event loop on the calling thread until quit(); `started` runs
  // once on the loop when it has started. Fails, without running `started`,
  // when the loop cannot start (no display to show windows on, say); the
  // error is a display text.
  virtual std::expected<void, std::string> run(BackendClient& client,
                                               std::move_only_function<void()> started) = 0;
  // Queues `task` to the loop from any thread; false when the loop no longer
  // takes requests (not started yet is fine: tasks wait for it).
  virtual bool post(std::move_only_function<void()> task) = 0;
  virtual bool is_loop_thread() const = 0;
  // Ends run() after the tasks queued so far; any thread.
  virtual void quit() = 0;
  // Ends the process with `status` (flushing standard streams). A test
  // backend may record the status and return instead.
  virtual void end_process(int status) = 0;
};

// The backend run_application uses. Installed once, before run_application.
void install_backend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> installed_backend();

}  // namespace talvion::platform
