/*
 * The table is shared under table_lock_, and each step that asks a window something reads what it
 * needs under the lock, releases it, asks the window, then takes the lock again to write the
 * answers. A restore holds a RestoreMark, which keeps restores_running_ above zero and the label
 * in restoring_. The tracker then drops all resizes and moves, and close handling and saves leave
 * that window's record alone. Window creation first restores, then adds a default record, then
 * starts tracking. Saves refresh the records of open windows before writing the file.
 */
#include "bridge/window_state_facility.h"

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "bridge/window_state_file.h"
#include "bridge/window_state_geometry.h"
#include "platform/known_folders.h"

namespace talvion::bridge {

RestoreMark::RestoreMark(WindowStateFacility& facility, std::string label)
    : facility_(facility), label_(std::move(label)) {
  // The count goes up before the label enters restoring_, so the tracker, which reads the count
  // without a lock, drops resizes and moves from this point on.
  facility_.restores_running_.fetch_add(1);
  std::lock_guard lock(facility_.table_lock_);
  facility_.restoring_.insert(label_);
}

RestoreMark::~RestoreMark() { release(); }

void RestoreMark::release() {
  // exchange returns the old flag, so only the first call (the await callback or the destructor)
  // does the work.
  if (std::exchange(released_, true)) return;
  {
    std::lock_guard lock(facility_.table_lock_);
    // erase(find) removes one copy of the label from the multiset. Two overlapping restores of the
    // same window keep it marked until both end.
    facility_.restoring_.erase(facility_.restoring_.find(label_));
  }
  facility_.restores_running_.fetch_sub(1);
}

namespace {

// A question asked while tracking: a failure counts as false.
bool answer_or_false(const std::expected<bool, base::TextError>& answer) {
  // A failed maximized or minimized query counts as "no", so the event is still recorded.
  return answer.value_or(false);
}

// The position (when a corner of the record lies on a monitor) and then the
// size of a saved record.
std::expected<void, base::TextError> apply_saved_state(const platform::ShellWindow& window,
                                                       const SavedWindowState& saved,
                                                       WindowStateMask mask) {
  if (mask_has(mask, WindowStateMask::Position)) {
    const auto monitors = TRY(platform::list_monitors(window));
    // A maximized record is placed at its previous position. For example, a record with prev (100,
    // 50), x,y (0, 0) and maximized set is moved to (100, 50).
    const platform::PhysicalPosition target =
        saved.maximized ? platform::PhysicalPosition{saved.prev_x, saved.prev_y}
                        : platform::PhysicalPosition{saved.x, saved.y};
    for (const platform::Monitor& monitor : monitors) {
      const MonitorArea area{monitor.position.x, monitor.position.y, monitor.size.width,
                             monitor.size.height};
      // The position is set only for a monitor that corner_on_monitor accepts. With none, the
      // window keeps the place the window system gave it.
      if (!corner_on_monitor(saved, area)) continue;
      TRY(platform::set_window_outer_position(window, target));
    }
  }
  // The size is applied whether or not any monitor matched.
  if (mask_has(mask, WindowStateMask::Size)) {
    TRY(platform::set_window_physical_content_size(
        window, platform::PhysicalSize{saved.width, saved.height}));
  }
  return {};
}

}  // namespace

bool WindowStateFacility::is_denied(std::string_view label) const {
  return std::ranges::find(settings_.deny_list, label) != settings_.deny_list.end();
}

WindowStateTable WindowStateFacility::table() const {
  std::lock_guard lock(table_lock_);
  // This is a copy, so the caller reads it without holding the lock.
  return table_;
}

std::expected<WindowObservation, base::TextError> observe_window(
    const platform::ShellWindow& window, WindowStateMask mask) {
  WindowObservation seen;
  seen.maximized = TRY(platform::window_is_maximized(window));
  seen.minimized = TRY(platform::window_is_minimized(window));
  // Size and position stay empty here, so apply_observation leaves the record unchanged.
  if (seen.maximized || seen.minimized) return seen;
  if (mask_has(mask, WindowStateMask::Size)) {
    seen.size = TRY(platform::window_content_size(window));
  }
  if (mask_has(mask, WindowStateMask::Position)) {
    // None where the window system does not tell it: the record keeps its own.
    seen.position = TRY(platform::window_outer_position(window));
  }
  return seen;
}

void apply_observation(SavedWindowState& record, const WindowObservation& observation) {
  if (observation.maximized || observation.minimized) return;
  // A zero in either size keeps both stored values. For example, 800×0 leaves the old width and
  // height.
  if (observation.size && observation.size->width != 0 && observation.size->height != 0) {
    record.width = observation.size->width;
    record.height = observation.size->height;
  }
  // An empty position keeps the stored x and y.
  if (observation.position) {
    record.x = observation.position->x;
    record.y = observation.position->y;
  }
}

std::expected<void, base::TextError> capture_window_state(const platform::ShellWindow& window,
                                                          SavedWindowState& record,
                                                          WindowStateMask mask) {
  // On a failed observation, TRY returns before the record is touched.
  apply_observation(record, TRY(observe_window(window, mask)));
  return {};
}

void window_state_setup(WindowStateFacility& facility, const platform::ApplicationHandle& app) {
  WindowStateTable loaded;
  // With no config folder, or a load that fails, the table is replaced by an empty one.
  if (auto folder = platform::application_config_folder(app)) {
    // Leftover temporary files are cleared before the real file is read.
    remove_stale_temporaries(*folder, facility.settings_.file_name);
    if (auto table = load_window_state_file(*folder / facility.settings_.file_name)) {
      loaded = std::move(*table);
    }
  }
  std::lock_guard lock(facility.table_lock_);
  facility.table_ = std::move(loaded);
}

std::expected<void, base::TextError> restore_window_state(WindowStateFacility& facility,
                                                          const platform::ShellWindow& window,
                                                          WindowStateMask mask) {
  const std::string& label = window.label();
  // The mark covers the whole restore. The callback below may end it early; otherwise the
  // destructor ends it at return.
  RestoreMark restoring(facility, label);

  // The record is read under the table lock and applied without it, so that
  // no lock is held while the window operations wait for the event loop.
  std::optional<SavedWindowState> saved;
  {
    std::lock_guard lock(facility.table_lock_);
    auto it = facility.table_.find(label);
    // A default record counts as no record, so the window's current geometry replaces it below.
    if (it != facility.table_.end() && !is_default_record(it->second)) saved = it->second;
  }

  if (saved) {
    // A failed apply still waits for the geometry, so the mark outlives any moves the window
    // system reports for the calls that did succeed.
    auto applied = apply_saved_state(window, *saved, mask);
    // The window system applies a position or size after the call that set
    // it has returned; the moves and resizes it then reports are the
    // restore's own. The restore lock is released on the event loop right
    // after the last of them, before any later event reaches the tracker.
    (void)platform::await_window_geometry(window, [&restoring] { restoring.release(); });
    return applied;
  }

  // No usable record: the window's current size and position become its first record.
  const platform::PhysicalSize size = TRY(platform::window_content_size(window));
  const std::optional<platform::PhysicalPosition> position =
      TRY(platform::window_outer_position(window));
  SavedWindowState fresh;
  fresh.width = size.width;
  fresh.height = size.height;
  if (position) {
    fresh.x = position->x;
    fresh.y = position->y;
  } else {
    // A position that was never read must not place the window later, on a
    // system that tells positions.
    fresh.x = fresh.y = fresh.prev_x = fresh.prev_y = UNKNOWN_POSITION;
  }
  std::lock_guard lock(facility.table_lock_);
  // A record added meanwhile is kept unless it is still a default one.
  auto [it, inserted] = facility.table_.try_emplace(label, fresh);
  if (!inserted && is_default_record(it->second)) it->second = fresh;
  return {};
}

void window_state_window_created(WindowStateFacility& facility,
                                 const platform::ShellWindow& window) {
  const std::string& label = window.label();
  // Denied windows get no restore, no record and no tracking.
  if (facility.is_denied(label)) return;
  (void)restore_window_state(facility, window, facility.settings_.mask);
  {
    std::lock_guard lock(facility.table_lock_);
    // The restore's error is dropped. This adds a default record only when the restore left no
    // entry, for example when it failed before inserting one.
    facility.table_.try_emplace(label, SavedWindowState{});
  }
  std::lock_guard lock(facility.tracked_lock_);
  // Entries of destroyed windows are pruned here, so the set does not grow with every window ever
  // created.
  std::erase_if(facility.tracked_, [](const auto& entry) { return entry.expired(); });
  facility.tracked_.insert(window.shared_core());
}

void track_window_state(WindowStateFacility& facility, const platform::ShellWindow& window,
                        const platform::WindowEvent& event) {
  {
    std::lock_guard lock(facility.tracked_lock_);
    auto it = facility.tracked_.find(window.shared_core());
    // Untracked windows are ignored. A Destroyed event ends tracking and changes no record.
    if (it == facility.tracked_.end()) return;
    if (std::holds_alternative<platform::Destroyed>(event)) {
      facility.tracked_.erase(it);
      return;
    }
  }
  const WindowStateMask mask = facility.settings_.mask;
  const std::string& label = window.label();

  if (std::holds_alternative<platform::CloseRequested>(event)) {
    // The record and the restore mark are checked once before the window is asked and again after,
    // because a restore may begin while the observation runs without the lock.
    bool has_record = false;
    {
      std::lock_guard lock(facility.table_lock_);
      has_record = facility.table_.contains(label) && !facility.restoring_.contains(label);
    }
    if (!has_record) return;
    auto observation = observe_window(window, mask);
    // A failed observation leaves the record as it is.
    if (!observation) return;
    std::lock_guard lock(facility.table_lock_);
    if (auto it = facility.table_.find(label);
        it != facility.table_.end() && !facility.restoring_.contains(label)) {
      apply_observation(it->second, *observation);
    }
    return;
  }

  if (const auto* resized = std::get_if<platform::Resized>(&event)) {
    // A restore of any window blocks every window's resizes, not just its own.
    if (!mask_has(mask, WindowStateMask::Size) || facility.restores_running_.load() > 0) return;
    // A maximized or minimized window's size is not stored, so the record keeps the normal size.
    if (answer_or_false(platform::window_is_maximized(window)) ||
        answer_or_false(platform::window_is_minimized(window))) {
      return;
    }
    std::lock_guard lock(facility.table_lock_);
    if (auto it = facility.table_.find(label); it != facility.table_.end()) {
      it->second.width = resized->size.width;
      it->second.height = resized->size.height;
    }
    return;
  }

  if (const auto* moved = std::get_if<platform::Moved>(&event)) {
    if (!mask_has(mask, WindowStateMask::Position) || facility.restores_running_.load() > 0) {
      return;
    }
    // Moves are recorded even while maximized. Each move shifts the old x,y into prev_x,prev_y,
    // which apply_saved_state uses for a maximized record.
    if (answer_or_false(platform::window_is_minimized(window))) return;
    std::lock_guard lock(facility.table_lock_);
    if (auto it = facility.table_.find(label); it != facility.table_.end()) {
      it->second.prev_x = it->second.x;
      it->second.prev_y = it->second.y;
      it->second.x = moved->position.x;
      it->second.y = moved->position.y;
    }
  }
}

std::expected<void, base::TextError> persist_window_state(WindowStateFacility& facility,
                                                          const platform::ApplicationHandle& app,
                                                          WindowStateMask mask) {
  auto folder = platform::application_config_folder(app);
  // Without a config folder the save fails before any record changes.
  if (!folder) return std::unexpected(base::TextError{folder.error()});
  const auto windows = platform::open_windows_by_label(app);

  // The labels to refresh, in table order; the windows are asked without
  // the table lock and the answers applied under it.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(facility.table_lock_);
    for (const auto& [label, record] : facility.table_) {
      // Only records of windows open now and not being restored are refreshed; the others are
      // written as they are.
      if (windows.contains(label) && !facility.restoring_.contains(label)) labels.push_back(label);
    }
  }
  std::vector<std::pair<std::string, WindowObservation>> observations;
  std::optional<base::TextError> failure;
  for (const std::string& label : labels) {
    auto observation = observe_window(windows.find(label)->second, mask);
    if (!observation) {
      failure = observation.error();
      // The first failure stops observing. Observations already made are still applied below, but
      // the file is not written.
      break;
    }
    observations.emplace_back(label, *observation);
  }

  std::lock_guard lock(facility.table_lock_);
  for (const auto& [label, observation] : observations) {
    // A restore that began since the window was asked keeps the record.
    if (auto it = facility.table_.find(label);
        it != facility.table_.end() && !facility.restoring_.contains(label)) {
      apply_observation(it->second, observation);
    }
  }
  if (failure) return std::unexpected(*failure);
  // The file is written while the table lock is held, and no window operation runs in between, so
  // the text matches one state of the table.
  return save_window_state_file(*folder, facility.settings_.file_name, facility.table_);
}

std::expected<void, base::TextError> persist_window_state(const platform::ApplicationHandle& app,
                                                          WindowStateMask mask) {
  // The facility is found under the plugin name. When none is registered, this returns an error
  // and saves nothing.
  auto facility = app.plugin_state<WindowStateFacility>(WINDOW_STATE_PLUGIN_NAME);
  if (!facility) {
    return std::unexpected(base::TextError{"the window-state facility is not set up"});
  }
  return persist_window_state(*facility, app, mask);
}

void window_state_at_exit(WindowStateFacility& facility, const platform::ApplicationHandle& app) {
  (void)persist_window_state(facility, app, facility.settings().mask);
}

}  // namespace talvion::bridge
