// The application's folders. Linux stand-ins for the Windows known folders:
// the roaming application data is the XDG config home, the local application
// data the XDG data home (XDG base directory rules: an absolute
// $XDG_CONFIG_HOME / $XDG_DATA_HOME, else $HOME/.config / $HOME/.local/share).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/application_handle.h"

namespace talvion::platform {

// The user's roaming application-data folder, or an error when none is named.
std::expected<std::filesystem::path, std::string> roaming_app_data_folder();
// The user's local application-data folder, or an error when none is named.
std::expected<std::filesystem::path, std::string> local_app_data_folder();

// The roaming folder joined with the application identifier (one folder
// name, unchanged); the window-state file lives there.
std::expected<std::filesystem::path, std::string> application_config_folder(
    const ApplicationHandle& app);
// The local folder joined with the application identifier; page data of page
// views without a data folder of their own lives there.
std::expected<std::filesystem::path, std::string> application_local_data_folder(
    const ApplicationHandle& app);

// The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_folder();

}  // namespace talvion::platform
