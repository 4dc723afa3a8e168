/*
 * Keeps the window registry: two maps under one lock, one by label and one by native id, with ids
 * handed out in rising order.
 */
#include "platform/app_state.h"

#include "platform/window_core.h"

namespace talvion::platform {

std::shared_ptr<WindowCore> AppState::reserve_window(std::string_view label) {
  std::lock_guard guard(windows_lock);
  // Pending windows hold their labels too, so a second build under the same label gets null.
  if (windows.contains(label)) return nullptr;
  // AppState is always owned by a shared_ptr (run_application makes it so);
  // the window refers back to it weakly so that the two make no cycle.
  auto core = std::make_shared<WindowCore>(self, std::string(label), next_window_id++);
  windows.emplace(core->label, core);
  windows_by_id.emplace(core->id, core);
  return core;
}

bool AppState::forget_window(const WindowCore& core) {
  std::lock_guard guard(windows_lock);
  auto it = windows.find(core.label);
  // The label entry is erased only when it is this very record, so a newer window that holds the
  // same label stays.
  if (it != windows.end() && it->second.get() == &core) windows.erase(it);
  windows_by_id.erase(core.id);
  // Pending windows count as left.
  return windows.empty();
}

std::shared_ptr<WindowCore> AppState::window_by_id(NativeWindowId id) const {
  std::lock_guard guard(windows_lock);
  auto it = windows_by_id.find(id);
  return it == windows_by_id.end() ? nullptr : it->second;
}

std::shared_ptr<WindowCore> AppState::window_by_label(std::string_view label) const {
  std::lock_guard guard(windows_lock);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WindowCore>> AppState::all_windows() const {
  std::lock_guard guard(windows_lock);
  std::vector<std::shared_ptr<WindowCore>> out;
  // Iterating by id gives oldest first, which is the order end_next_window relies on.
  for (const auto& [id, core] : windows_by_id) out.push_back(core);
  return out;
}

}  // namespace talvion::platform
