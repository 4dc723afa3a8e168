/*
 * Starts the shell by building the application from the dashboard address first, then building the
 * context on a named thread with its own stack size, waiting for that thread, and passing both to
 * run_application. The context build is a replaceable function, so the test program can change the
 * stack size or the settings; default_context_build gives the product's. Failing to spawn the
 * thread or to run the application stops with a message. A failed build prints a fixed line and
 * exits with code 101.
 */
#include "main/shell_main.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/env.h"
#include "base/fatal_stop.h"
#include "base/thread.h"
#include "bridge/notification_plugin.h"
#include "bridge/window_event_listener.h"
#include "bridge/window_labels.h"
#include "bridge/window_state_plugin.h"
#include "context/shell_context.h"
#include "shell/setup_shell.h"
#include "update/updater_plugin.h"

namespace talvion::main {

ContextBuild default_context_build() {
  // The stack size comes first, so the headless test program can keep it and swap only the build
  // function, which receives the page record by value and moves it on.
  return {CONTEXT_THREAD_STACK_SIZE, [](context::EmbeddedPagesRecord pages) {
            return context::build_shell_context(std::move(pages));
          }};
}

std::string dashboard_url_from_environment() {
  return base::read_environment_variable("CORVANE_URL")
      .value_or(std::string(DEFAULT_DASHBOARD_URL));
}

platform::ApplicationBuilder configure_shell(std::string dashboard_url) {
  platform::ApplicationBuilder builder = platform::new_application_builder();
  platform::add_plugin(builder, bridge::make_notification_plugin());
  platform::add_plugin(builder, update::make_updater_plugin());
  // Size and position are saved for the main window label alone.
  platform::add_plugin(builder, bridge::make_window_state_plugin(
                                    bridge::WINDOW_STATE_MASK_SIZE_POSITION,
                                    {std::string(bridge::MAIN_WINDOW_LABEL)}, std::nullopt));
  platform::add_window_event_hook(builder, bridge::on_shell_window_event);
  platform::set_startup_hook(builder, shell::make_startup_hook(std::move(dashboard_url)));
  return builder;
}

void shell_main(ContextBuild context_build) {
  // The environment is read before anything else; the context is built
  // after every registration, just before the run.
  platform::ApplicationBuilder builder = configure_shell(dashboard_url_from_environment());

  // The compiled pages are fetched here on the calling thread and moved into the new thread along
  // with the build function. The join below waits for the thread, so start-up stays sequential and
  // only the stack differs.
  auto thread = base::spawn_named_thread(
      std::string(CONTEXT_THREAD_NAME), context_build.stack_size,
      [build = std::move(context_build.build),
       pages = context::compiled_embedded_pages()]() mutable { return build(std::move(pages)); });
  if (!thread) {
    base::stop_with_message("unable to create thread with 8MiB stack", thread.error().debug_form());
  }
  // An empty result means the thread gave back no context.
  std::optional<platform::ShellContext> shell_context = base::join_thread(std::move(*thread));
  if (!shell_context) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(CONTEXT_FAILURE_MESSAGE.size()),
                 CONTEXT_FAILURE_MESSAGE.data());
    std::fflush(stderr);
    // _Exit ends the process at once, without atexit handlers or static destructors, so stderr is
    // flushed by hand first.
    std::_Exit(CONTEXT_FAILURE_EXIT_CODE);
  }

  auto ran = platform::run_application(std::move(builder), std::move(*shell_context));
  if (!ran) {
    base::stop_with_message("error while running the Talvion desktop shell",
                            ran.error().debug_form());
  }
}

}  // namespace talvion::main
