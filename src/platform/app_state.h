// The running application's shared state: what run_application moved out of
// the context, the plugins and hooks, the windows by label and the page
// event listeners. Internal to the platform.
#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "platform/application_hooks.h"
#include "platform/backend.h"
#include "platform/event_registry.h"
#include "platform/plugin.h"

namespace talvion::platform {

class WindowCore;

class AppState {
 public:
  // What the application was built from. Its `page_api_scripts` is moved
  // into the shared member below and is empty here.
  ShellContext context;
  // Read by every new page view; shared so that it outlives any one of them.
  std::shared_ptr<const PageApiScripts> page_api_scripts;

  // Fixed once the application is built.
  std::vector<ShellPlugin> plugins;
  std::vector<WindowEventHook> window_event_hooks;
  std::shared_ptr<Backend> backend;

  EventRegistry events;

  // Plugin states by plugin name.
  std::mutex plugin_state_lock;
  std::map<std::string, std::any, std::less<>> plugin_states;

  // Windows by label, pending ones (label taken, native part not built yet)
  // included, and the same records by native id.
  mutable std::mutex windows_lock;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;
  std::map<NativeWindowId, std::shared_ptr<WindowCore>> windows_by_id;
  NativeWindowId next_window_id = 1;

  // This state itself, weakly (set by run_application).
  std::weak_ptr<AppState> self;

  std::atomic<bool> loop_running{false};
  std::atomic<bool> had_window{false};
  std::atomic<bool> exit_prepared{false};

  // Takes `label` into use; null when it is in use already.
  std::shared_ptr<WindowCore> reserve_window(std::string_view label);
  // Forgets the window (after its destruction or a failed build). True when
  // no window is left.
  bool forget_window(const WindowCore& core);
  std::shared_ptr<WindowCore> window_by_id(NativeWindowId id) const;
  std::shared_ptr<WindowCore> window_by_label(std::string_view label) const;
  std::vector<std::shared_ptr<WindowCore>> all_windows() const;
};

}  // namespace talvion::platform
