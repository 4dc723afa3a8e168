// ApplicationBuilder and run_application: plugins in registration order,
// window-event hooks, one start-up hook; the running application on the
// calling (main) thread until its last window is gone.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "platform/application_error.h"
#include "platform/application_handle.h"
#include "platform/application_hooks.h"
#include "platform/plugin.h"
#include "platform/window.h"
#include "platform/window_event.h"

namespace talvion::platform {

struct ApplicationBuilder {
  std::vector<ShellPlugin> plugins;
  std::vector<WindowEventHook> window_event_hooks;
  StartupHook startup_hook;
};

// No plugin, no hook, a start-up hook that does nothing.
ApplicationBuilder new_application_builder();
// Adds the plugin last: plugins run their steps in the order they were added.
void add_plugin(ApplicationBuilder& builder, ShellPlugin plugin);
void add_window_event_hook(ApplicationBuilder& builder, WindowEventHook hook);
// Replaces the start-up hook; the one replaced is released unrun.
void set_startup_hook(ApplicationBuilder& builder, StartupHook hook);

// Moves the context's members into the application's shared state, runs the
// plugins' set-up steps in order, starts the installed backend's event loop
// on the calling thread and runs the start-up hook once on it. When the last
// window is gone it runs the plugins' exit steps, hands the notifications
// accepted so far over (flush_notifications) and ends the process with
// exit status 0 (through the backend's end_process, which a test backend may
// turn into a return). Returns an ApplicationError when the application
// cannot be built or started.
std::expected<void, ApplicationError> run_application(ApplicationBuilder builder,
                                                      ShellContext context);

}  // namespace talvion::platform
