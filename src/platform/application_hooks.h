// The hooks an application is built with: the start-up hook, which sees the
// running application, and the window-event hooks.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "platform/application_handle.h"
#include "platform/window.h"
#include "platform/window_event.h"

namespace talvion::platform {

// The application as the start-up hook sees it.
class RunningApplication {
 public:
  explicit RunningApplication(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

 private:
  ApplicationHandle handle_;
};

// Runs once, on the main thread, when the event loop starts. An error ends
// the loop and run_application returns it as a StartupHook error.
using StartupHook = std::move_only_function<std::expected<void, std::string>(RunningApplication&)>;
// Every event of every window, on the main thread, after plugins.
using WindowEventHook = std::function<void(const ShellWindow&, const WindowEvent&)>;

}  // namespace talvion::platform
