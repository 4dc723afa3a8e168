// The headless backend: in-memory windows for tests and for the program's
// test variant, never the product's backend. Windows keep labels, geometry in
// physical pixels with a scale factor, states, and the addresses their page
// views show; monitors are what a test sets. A test raises user actions and
// plays page calls; each such call posts to the event loop and waits until
// the loop has carried it out (call them from a thread other than the loop).
//
// Scenario runner: when the environment variable TALVION_HEADLESS_SCRIPT
// names a file, its lines run one by one after the start-up hook has
// returned, each carried out on the event loop (the runner waits on its own
// thread, so the loop keeps running). Empty lines and lines starting with
// "#" are skipped. Commands:
//   wait <ms>                      sleep between steps
//   close <label>                  a user's close attempt
//   destroy <label>                the window is destroyed
//   resize <label> <w> <h>         content size, physical pixels
//   move <label> <x> <y>           outer position, physical pixels
//   minimize <label> <0|1>, maximize <label> <0|1>
//   monitors <x,y,w,h,scale>...    replaces the monitor list
//   call <window> <address|local> <command-key> <json-args>
//                                  a page call; prints "reply: ok <json>",
//                                  "reply: error <json text>" or, when no such
//                                  window is open or no answer comes within
//                                  5 s, "reply: none" on stdout
//   windows                        prints one line per open window:
//                                  "window: <label> <w>x<h> <x>,<y>"
// A line that does not parse prints "scenario: bad line: <line>" on stderr
// and is skipped; a file that cannot be read prints "scenario: cannot read
// <path>" there and runs nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"

namespace talvion::platform {

// The answer a played page call got.
struct PageReply {
  bool ok = false;
  JsonValue value;
};

// A snapshot of one headless window.
struct HeadlessWindowInfo {
  std::string label;
  std::string address;
  std::string title;
  std::optional<std::string> user_agent;
  // The page view's start scripts, the headless transport's first.
  std::vector<std::string> start_scripts;
  PhysicalSize content_size;
  std::optional<PhysicalSize> min_content_size;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool focused = false;
  bool always_on_top = false;
  bool resizable = true;
  bool content_protected = false;
  // Page callbacks delivered so far: (callback number, payload).
  std::vector<std::pair<std::uint64_t, JsonValue>> delivered;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- Backend
  std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const NativeWindowSpec& spec) override;
  std::expected<void, std::string> run(BackendClient& client,
                                       std::move_only_function<void()> started) override;
  bool post(std::move_only_function<void()> task) override;
  bool is_loop_thread() const override;
  void quit() override;
  void end_process(int status) override;

  // --- Test controls (any thread but the loop's)
  // By default end_process ends the process; with recording on it records
  // the status and returns, so run_application returns to the test.
  void record_exit_instead(bool value);
  std::optional<int> exit_status() const;

  // Waits until the start-up hook has run; false on timeout.
  bool wait_until_started(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the loop has carried out everything queued before this call.
  void sync();

  void set_monitors(std::vector<Monitor> monitors);
  // The scale factor of windows built from now on (default 1).
  void set_scale_factor(double scale);
  // Off: the windows neither tell nor take their positions, as on a Wayland
  // compositor; set positions are ignored and moves go unreported.
  void set_positions_known(bool value);
  // Makes the next create_window fail with `text`.
  void fail_next_window(std::string text);

  // User actions; false when no such window is open.
  bool raise_close_attempt(std::string_view label);
  bool raise_destroyed(std::string_view label);
  bool raise_resize(std::string_view label, PhysicalSize size);
  bool raise_move(std::string_view label, PhysicalPosition position);
  bool set_minimized(std::string_view label, bool value);
  bool set_maximized(std::string_view label, bool value);
  // The session asks the application to end, as a termination signal does.
  bool raise_end_request();
  // The page view navigates to `address` (no event).
  bool navigate(std::string_view label, std::string address);

  // Plays one page call from the window's page view at `page_address` (an
  // empty text: the page's current address; "local": the application's own
  // content) and waits for its answer (up to `timeout`; none on timeout).
  std::optional<PageReply> play_page_call(
      std::string_view label, std::string_view page_address, std::string_view key, JsonValue args,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::optional<HeadlessWindowInfo> window_info(std::string_view label) const;
  // Open windows in creation order.
  std::vector<HeadlessWindowInfo> windows() const;

  // Runs the scenario file at `path` (see above) to its end, on the calling
  // thread: after each line it waits until the loop has carried it out, so
  // this must not be called on the loop thread. run() starts it on a thread of
  // its own for TALVION_HEADLESS_SCRIPT.
  void run_scenario_file(const std::string& path);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Makes a headless backend, installs it for run_application and gives it
// back for the test to drive.
std::shared_ptr<HeadlessBackend> install_headless_backend();

// The address a played "local" page call carries.
inline constexpr std::string_view HEADLESS_LOCAL_ADDRESS = "talvion://localhost/index.html";

}  // namespace talvion::platform
