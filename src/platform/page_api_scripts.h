// The page API scripts compiled in, in the order core, notification, updater,
// window-state. The core script defines the page global `PageShellApi`; the
// others attach their modules to it when it exists. Each is a file of
// src/platform/js/ and belongs to the commands it calls:
//   page_api_core.js          the core modules; command_bridge.cpp answers
//                             their window, webview, event and app commands
//   page_api_notification.js  the notification plugin's
//                             (bridge/notification_plugin.h)
//   page_api_updater.js       the updater plugin's (update/updater_plugin.h)
//   page_api_window_state.js  the window-state plugin's
//                             (bridge/window_state_plugin.h)
//
// The page side, as the core script defines it on `PageShellApi`:
//   invoke(key, args)           -> Promise of the command's JSON answer, or a
//                                  rejection with the platform's error text
//   transformCallback(fn, once) -> the number under which fn is registered
//   listen(event, handler, target = {kind: "Any"})
//                               -> Promise of an unlisten() function; handler
//                                  gets {event, id, payload}
//   emit(event, payload), emitTo(target, event, payload) -> Promise
//   currentWindow()             -> PageWindow of this page view (no command)
//   allWindows()                -> Promise of PageWindow[] ("get_all_windows")
//   findWindow(label)           -> Promise of PageWindow or null
//   createWindow(label, options)-> PageWindow at once; sends
//                                  "plugin:webview|create_webview_window"
//                                  with {options: {...options, label}}
// PageWindow: label, setFocus(), setContentProtected(value),
//   onCreated(handler), onCreationFailed(handler) (handler gets the error
//   text), listen(event, handler) for events targeted at this window.
// Modules attach as PageShellApi.notification, .updater and .windowState.
#pragma once

#include <string_view>
#include <vector>

namespace talvion::platform {

// Script texts run in every page view's main frame before the page view's
// own start scripts, in order: core page API, then facility modules.
using PageApiScripts = std::vector<std::string_view>;

const PageApiScripts& page_api_scripts();

}  // namespace talvion::platform
