// The updater facility: reads the "updater" section of the configuration
// once at set-up and keeps it for the update check.
#pragma once

#include <memory>

#include "platform/application_handle.h"
#include "platform/plugin.h"
#include "update/updater_config.h"

namespace talvion::update {

// The facility's state, stored under its name on the application.
struct UpdaterState {
  UpdaterConfig config;
};

// The facility named by the configuration's updater key
// (context::UPDATER_FACILITY, "updater"). Its set-up step reads the configuration;
// the step's error is the reader's text, which the platform reports as the
// set-up failure of "plugins.updater".
platform::ShellPlugin make_updater_plugin();

// The facility's state on this application, or null when it was not set up.
std::shared_ptr<UpdaterState> updater_state(const platform::ApplicationHandle& handle);

}  // namespace talvion::update
