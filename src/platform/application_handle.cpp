/*
 * Reads and changes the shared AppState behind a handle. config and package read the context.
 * Plugin states live in a name-keyed map under plugin_state_lock. The window lookups keep only
 * cores in the Open stage and wrap each in a new ShellWindow. prepare_application_exit does its
 * clean-up at most once per state.
 */
#include "platform/application_handle.h"

#include "platform/app_state.h"
#include "platform/notification_service.h"
#include "platform/window.h"
#include "platform/window_core.h"

namespace talvion::platform {

const ShellConfig& ApplicationHandle::config() const { return state_->context.config; }
const PackageDescription& ApplicationHandle::package() const { return state_->context.package; }

std::any ApplicationHandle::find_plugin_state(std::string_view name) const {
  // The lock is needed because stores may come from any thread. The std::any is returned as a
  // copy, so the caller keeps the stored shared_ptr alive after the lock is released.
  std::lock_guard guard(state_->plugin_state_lock);
  auto it = state_->plugin_states.find(name);
  return it == state_->plugin_states.end() ? std::any() : it->second;
}

void ApplicationHandle::store_plugin_state(std::string name, std::any value) const {
  std::lock_guard guard(state_->plugin_state_lock);
  // A second store under the same name replaces the first value.
  state_->plugin_states.insert_or_assign(std::move(name), std::move(value));
}

const base::SemVer& package_version(const ApplicationHandle& handle) {
  return handle.package().version;
}

std::optional<ShellWindow> find_window_by_label(const ApplicationHandle& handle,
                                                std::string_view label) {
  auto core = handle.state().window_by_label(label);
  // A core in any stage other than Open gives none, as an unknown label does.
  if (core == nullptr || core->stage.load() != WindowCore::Stage::Open) return std::nullopt;
  return ShellWindow(std::move(core));
}

std::map<std::string, ShellWindow, std::less<>> open_windows_by_label(
    const ApplicationHandle& handle) {
  std::map<std::string, ShellWindow, std::less<>> out;
  for (auto& core : handle.state().all_windows()) {
    // emplace does not replace an entry, so if two cores ever shared a label, the first one listed
    // would be kept.
    if (core->stage.load() == WindowCore::Stage::Open) out.emplace(core->label, ShellWindow(core));
  }
  return out;
}

void prepare_application_exit(const ApplicationHandle& handle) {
  AppState& state = handle.state();
  // exchange lets only the first call, from any thread, do the clean-up; every later call returns
  // at once.
  if (state.exit_prepared.exchange(true)) return;
  state.events.clear();
  for (auto& core : state.all_windows()) {
    // Queued, not awaited: the process may end before the loop gets to it.
    state.backend->post([core] {
      // The task checks native when it runs, so a core with no native window is skipped.
      if (core->native) core->native->hide();
    });
  }
  // What the pages were told is sent goes to the bus before the process ends.
  flush_notifications();
}

}  // namespace talvion::platform
