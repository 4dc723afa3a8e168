/*
 * Builds the updater shell plugin. Its setup step reads the updater section with
 * read_updater_config and stores the result as a shared UpdaterState under the facility name,
 * where updater_state later fetches it; its command handler rejects every call.
 */
#include "update/updater_plugin.h"

#include <string>

#include "base/try.h"
#include "context/shell_config.h"

namespace talvion::update {

platform::ShellPlugin make_updater_plugin() {
  platform::ShellPlugin plugin;
  plugin.name = std::string(context::UPDATER_FACILITY);
  plugin.setup = [](const platform::ApplicationHandle& handle) -> std::expected<void, std::string> {
    const platform::JsonValue* section = handle.config().plugin_setting(context::UPDATER_FACILITY);
    // A missing section, returned as a null pointer, is read as a default JsonValue, so the
    // reader's error for that value decides whether setup fails.
    auto config = TRY(read_updater_config(section != nullptr ? *section : platform::JsonValue()));
    handle.set_plugin_state(std::string(context::UPDATER_FACILITY),
                            std::make_shared<UpdaterState>(UpdaterState{std::move(config)}));
    return {};
  };
  // The facility grants no page command; a call that reaches it anyway is
  // answered as unknown.
  plugin.on_command = [](platform::CommandCall call) {
    call.responder.reject(platform::unknown_command_text(call.key));
  };
  return plugin;
}

std::shared_ptr<UpdaterState> updater_state(const platform::ApplicationHandle& handle) {
  return handle.plugin_state<UpdaterState>(context::UPDATER_FACILITY);
}

}  // namespace talvion::update
