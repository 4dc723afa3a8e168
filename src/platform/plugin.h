// ShellPlugin: a facility of the application with a name, a page start
// script, steps the platform calls and a handler for its page commands
// ("plugin:<name>|<command>", see command_key.h). A plugin's module on
// PageShellApi is not its start script but one of the page API scripts
// (page_api_scripts.h). docs/adding-a-command.md walks through a new command.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/application_handle.h"
#include "platform/command.h"
#include "platform/window.h"
#include "platform/window_event.h"

namespace talvion::platform {

struct ShellPlugin {
  std::string name;
  // Run in the main frame of every page view after the platform's own start
  // scripts, in plugin order. Empty: none.
  std::string page_start_script;
  // Once, when the application is built, before the event loop runs and
  // before any window exists, in plugin order. An error stops the build:
  // run_application returns an ApplicationError naming "plugins.<name>".
  std::function<std::expected<void, std::string>(const ApplicationHandle&)> setup;
  // Right after a window is built, on the thread that built it.
  std::function<void(const ShellWindow&)> on_window_created;
  // Every event of every window, on the main thread, after the pages.
  std::function<void(const ShellWindow&, const WindowEvent&)> on_window_event;
  // Once, when the event loop has ended, before the process ends.
  std::function<void(const ApplicationHandle&)> on_exit;
  // Admitted calls of this plugin's keys, on the main thread. The handler owns
  // the call and answers through call.responder, now or later from any thread
  // (for instance from a task on the async run time). A call it does not know
  // it rejects with unknown_command_text(call.key).
  std::function<void(CommandCall call)> on_command;
};

}  // namespace talvion::platform
