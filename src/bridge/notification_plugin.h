// The "notification" facility: its page script, its set-up step and the
// handler of its three page commands, and the desktop step that turns a
// notification into a toast for the system notification service.
//
// Its page side is two scripts: notification_page_shim.js beside this file,
// the plugin's start script, which puts the page's Notification object in
// place; and src/platform/js/page_api_notification.js, the module
// PageShellApi.notification, which is one of the platform's page API scripts
// (platform/page_api_scripts.h).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/notification_options.h"
#include "platform/plugin.h"

namespace talvion::bridge {

inline constexpr std::string_view NOTIFICATION_PLUGIN_NAME = "notification";

// The facility with its defaults: the page script with the Windows switch
// on, a set-up step that keeps the facility's state, and the commands
// "is_permission_granted" (true), "request_permission" ("granted") and
// "notify" (null once showing has started).
platform::ShellPlugin make_notification_plugin();

// notification_page_shim.js with every "__TEMPLATE_windows__" replaced by
// `windows` ("true" or "false").
std::string notification_page_shim(std::string_view windows);

// What a notification is shown under: the application identifier and the
// product name that stands in for a missing title.
struct NotificationTarget {
  std::string identifier;
  std::string product_name;
};

// Works out the toast's application id from the executable's path and
// starts a detached task that builds the toast document and hands it to the
// notification service; the task's outcome is dropped. Fails, showing
// nothing, when the executable's path is an error.
std::expected<void, std::string> show_native_notification(
    const NotificationTarget& target, const NotificationOptions& options,
    const std::expected<std::filesystem::path, std::string>& executable);

}  // namespace talvion::bridge
