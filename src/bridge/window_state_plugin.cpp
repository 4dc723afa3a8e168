/*
 * Builds the window-state ShellPlugin around one WindowStateFacility made from the mask, deny list
 * and file name. Each hook lambda captures the same shared_ptr, so setup, window creation, window
 * events, exit and commands all act on one set of settings and tracked state. Setup runs the
 * facility's setup step first and only then publishes the facility as the application's plugin
 * state. Page commands reach answer_command, which dispatches on the command name, reads "flags"
 * as a mask and rejects anything it does not know.
 */
#include "bridge/window_state_plugin.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "bridge/window_state_facility.h"
#include "bridge/window_state_file.h"
#include "platform/arg_reader.h"

namespace talvion::bridge {
namespace {

// The "flags" argument of the facility's commands: a mask as an integer.
std::optional<WindowStateMask> mask_argument(platform::ArgReader& reader) {
  // Read as 64 bits so that a value beyond the 32-bit range is refused here instead of being
  // truncated by the cast below.
  std::optional<std::uint64_t> flags;
  if (!reader.count("flags", flags, platform::Presence::Required) ||
      *flags > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<WindowStateMask>(*flags);
}

// The facility's page commands. The access rules grant them to no page, so
// in this system every page call is refused before it gets here.
void answer_command(WindowStateFacility& facility, platform::CommandCall call) {
  // Answers with the name the facility was built with: the caller's name or
  // WINDOW_STATE_FILE_NAME.
  if (call.command == "filename") {
    call.responder.resolve(facility.settings().file_name);
    return;
  }
  if (call.command == "save_window_state") {
    platform::ArgReader reader(call.args);
    auto mask = mask_argument(reader);
    if (!mask) {
      call.responder.reject(platform::invalid_arguments_text(call.key, "flags: expected a mask"));
      return;
    }
    // Persisting acts on the whole application rather than on one window; the mask picks the parts
    // saved.
    call.responder.answer(persist_window_state(facility, call.app, *mask));
    return;
  }
  if (call.command == "restore_state") {
    platform::ArgReader reader(call.args);
    auto mask = mask_argument(reader);
    std::optional<std::string> label;
    // Both arguments are required, and a missing or malformed one gives a single rejection that
    // names both.
    if (!mask || !reader.text("label", label, platform::Presence::Required)) {
      call.responder.reject(
          platform::invalid_arguments_text(call.key, "expected a label and flags"));
      return;
    }
    // A label that matches no window is rejected separately from bad arguments.
    auto window = platform::find_window_by_label(call.app, *label);
    if (!window) {
      call.responder.reject("window not found");
      return;
    }
    auto restored = restore_window_state(facility, *window, *mask);
    window.reset();
    call.responder.answer(std::move(restored));
    return;
  }
  call.responder.reject(platform::unknown_command_text(call.key));
}

}  // namespace

platform::ShellPlugin make_window_state_plugin(WindowStateMask mask,
                                               std::vector<std::string> deny_list,
                                               std::optional<std::string> file_name) {
  // Settings are built in the order mask, deny list, file name.
  auto facility = std::make_shared<WindowStateFacility>(WindowStateSettings{
      mask, std::move(deny_list), file_name.value_or(std::string(WINDOW_STATE_FILE_NAME))});

  platform::ShellPlugin plugin;
  plugin.name = std::string(WINDOW_STATE_PLUGIN_NAME);
  plugin.setup =
      [facility](const platform::ApplicationHandle& app) -> std::expected<void, std::string> {
    window_state_setup(*facility, app);
    // Published only after setup has run, under the plugin's own name, so a lookup of the state
    // finds a facility that is already set up.
    app.set_plugin_state(std::string(WINDOW_STATE_PLUGIN_NAME), facility);
    return {};
  };
  plugin.on_window_created = [facility](const platform::ShellWindow& window) {
    window_state_window_created(*facility, window);
  };
  plugin.on_window_event = [facility](const platform::ShellWindow& window,
                                      const platform::WindowEvent& event) {
    track_window_state(*facility, window, event);
  };
  plugin.on_exit = [facility](const platform::ApplicationHandle& app) {
    window_state_at_exit(*facility, app);
  };
  // The call is moved in, and every branch of answer_command resolves, answers or rejects it
  // before returning.
  plugin.on_command = [facility](platform::CommandCall call) {
    answer_command(*facility, std::move(call));
  };
  return plugin;
}

}  // namespace talvion::bridge
