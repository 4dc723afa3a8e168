// The start-up hook: runs once on the main thread when the event loop
// starts, builds the main window and starts the update task.
#pragma once

#include <expected>
#include <string>

#include "platform/application.h"

namespace talvion::shell {

// Builds the main window on `dashboard_url` with the desktop user agent,
// then, unless TALVION_UPDATE_CHECK turns it off, starts the update task
// detached. Always succeeds; a bad address or window is a fatal stop.
std::expected<void, std::string> setup_shell(platform::RunningApplication& app,
                                             std::string dashboard_url);

// The one-shot hook that owns the dashboard address until it runs (or is
// released unrun with the builder).
platform::StartupHook make_startup_hook(std::string dashboard_url);

}  // namespace talvion::shell
