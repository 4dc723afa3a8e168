/*
 * Runs the start-up work: it builds the main window, then starts the update task unless the
 * configured mode turns it off. The hook factory keeps the dashboard address in a closure and
 * hands it to setup_shell when the hook runs.
 */
#include "shell/setup_shell.h"

#include <utility>

#include "platform/runtime.h"
#include "shell/desktop_user_agent.h"
#include "shell/main_window.h"
#include "update/update_check_mode.h"
#include "update/update_task.h"

namespace talvion::shell {

std::expected<void, std::string> setup_shell(platform::RunningApplication& app,
                                             std::string dashboard_url) {
  const platform::ApplicationHandle& handle = app.handle();
  {
    // The user agent string only has to live through build_main_window, which copies it into the
    // window settings.
    std::string user_agent = desktop_user_agent();
    build_main_window(handle, dashboard_url, user_agent);
  }

  const update::UpdateCheckMode mode = update::update_check_mode();
  // Any mode other than Off starts the task, and DryRun passes true for dry_run.
  if (mode != update::UpdateCheckMode::Off) {
    const bool dry_run = mode == update::UpdateCheckMode::DryRun;
    // Detached: the task holds its own copy of the handle and nobody waits for it.
    (void)platform::spawn_background_task(update::update_task(handle, dry_run));
  }
  return {};
}

platform::StartupHook make_startup_hook(std::string dashboard_url) {
  return [dashboard_url = std::move(dashboard_url)](
             platform::RunningApplication& app) mutable -> std::expected<void, std::string> {
    // The address is moved out of the closure, which is why the lambda is mutable; the hook runs
    // once.
    return setup_shell(app, std::move(dashboard_url));
  };
}

}  // namespace talvion::shell
