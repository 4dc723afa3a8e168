// The window-state facility's state and steps: it loads the saved window
// states at set-up, applies a window's saved state when the window is
// created, follows its resizes and moves, and writes the table to the file
// when asked and at exit.
//
// Locking: the table lock guards the table and is never held while a window
// operation runs (a window operation called off the main thread waits for
// the event loop). The restore lock is a count of running restores that the
// tracker tests; nothing ever waits for it. So a save on the main thread can
// never wait for a restore that waits for the main thread. A save that runs
// while a window's saved state is being applied writes that window's record
// as it is instead of reading the half-restored window.
//
// The steps fail with a base::TextError, the error of a window operation
// too, so that a window's failure passes up unchanged. Its text is for logs
// and tests only: the shell never shows it.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text_error.h"
#include "bridge/window_state_mask.h"
#include "bridge/window_state_record.h"
#include "platform/application_handle.h"
#include "platform/window.h"
#include "platform/window_event.h"

namespace talvion::bridge {

inline constexpr std::string_view WINDOW_STATE_PLUGIN_NAME = "window-state";

struct WindowStateSettings {
  WindowStateMask mask = WINDOW_STATE_MASK_ALL;
  // Labels compared whole, byte for byte.
  std::vector<std::string> deny_list;
  std::string file_name;
};

class WindowStateFacility {
 public:
  explicit WindowStateFacility(WindowStateSettings settings) : settings_(std::move(settings)) {}

  const WindowStateSettings& settings() const { return settings_; }
  bool is_denied(std::string_view label) const;

  // A copy of the table, taken under the table lock.
  WindowStateTable table() const;

 private:
  friend void window_state_setup(WindowStateFacility&, const platform::ApplicationHandle&);
  friend void window_state_window_created(WindowStateFacility&, const platform::ShellWindow&);
  friend std::expected<void, base::TextError> restore_window_state(WindowStateFacility&,
                                                                   const platform::ShellWindow&,
                                                                   WindowStateMask);
  friend void track_window_state(WindowStateFacility&, const platform::ShellWindow&,
                                 const platform::WindowEvent&);
  friend std::expected<void, base::TextError> persist_window_state(
      WindowStateFacility&, const platform::ApplicationHandle&, WindowStateMask);
  friend class RestoreMark;

  WindowStateSettings settings_;
  mutable std::mutex table_lock_;
  WindowStateTable table_;
  // The restore lock: how many restores are applying a saved state now.
  std::atomic<int> restores_running_{0};
  // The labels of the windows being restored; under the table lock.
  std::multiset<std::string, std::less<>> restoring_;
  // The windows being tracked, by identity, from creation to destruction.
  // Weak references: a window destroyed before its entry is made leaves an
  // entry that can never match another window.
  std::mutex tracked_lock_;
  std::set<std::weak_ptr<platform::WindowCore>, std::owner_less<>> tracked_;
};

// Marks a restore of the window `label` as running for as long as it lives:
// the restore lock. The tracker ignores resizes and moves while any restore
// runs, and saves leave the record of a window being restored as it is. A
// restore keeps it until the window system has applied the geometry it set
// (platform::await_window_geometry), so that the moves and resizes the
// window system reports for it afterwards are not taken for the user's.
class RestoreMark {
 public:
  explicit RestoreMark(WindowStateFacility& facility, std::string label = {});
  ~RestoreMark();
  RestoreMark(const RestoreMark&) = delete;
  RestoreMark& operator=(const RestoreMark&) = delete;

  // Ends the mark before the object goes (once; any thread).
  void release();

 private:
  WindowStateFacility& facility_;
  std::string label_;
  bool released_ = false;
};

// What capture_window_state reads from a window before it changes a record.
struct WindowObservation {
  bool maximized = false;
  bool minimized = false;
  std::optional<platform::PhysicalSize> size;
  std::optional<platform::PhysicalPosition> position;
};

// The window's questions in the order of capture: maximized, minimized, then
// (only when neither) content size and outer position as the mask asks.
std::expected<WindowObservation, base::TextError> observe_window(
    const platform::ShellWindow& window, WindowStateMask mask);
// A maximized or minimized window leaves the record as it is; a zero in
// either size leaves both; prev_x, prev_y and the truth values never change.
void apply_observation(SavedWindowState& record, const WindowObservation& observation);
// observe_window, then apply_observation.
std::expected<void, base::TextError> capture_window_state(const platform::ShellWindow& window,
                                                          SavedWindowState& record,
                                                          WindowStateMask mask);

// Loads the table from the application's config folder; any failure leaves
// it empty, silently. Never fails.
void window_state_setup(WindowStateFacility& facility, const platform::ApplicationHandle& app);
// Deny list, restore, default record, tracking.
void window_state_window_created(WindowStateFacility& facility,
                                 const platform::ShellWindow& window);
std::expected<void, base::TextError> restore_window_state(WindowStateFacility& facility,
                                                          const platform::ShellWindow& window,
                                                          WindowStateMask mask);
// One event of any window; only tracked windows are followed.
void track_window_state(WindowStateFacility& facility, const platform::ShellWindow& window,
                        const platform::WindowEvent& event);
// Refreshes the records of open windows and rewrites the file.
std::expected<void, base::TextError> persist_window_state(WindowStateFacility& facility,
                                                          const platform::ApplicationHandle& app,
                                                          WindowStateMask mask);
// The same, through the facility that the application's set-up registered.
std::expected<void, base::TextError> persist_window_state(const platform::ApplicationHandle& app,
                                                          WindowStateMask mask);
// A save with the registered mask; its error is dropped.
void window_state_at_exit(WindowStateFacility& facility, const platform::ApplicationHandle& app);

}  // namespace talvion::bridge
