/*
 * Builds the permission catalogue from fixed tables of command names. Each module has a full
 * command list in ascending name order and a default list whose order becomes the order of its
 * default set's members. module_manifest turns one module into a manifest: an allow and a deny
 * permission per command, plus a default set naming the allow identifiers of the default commands.
 * build_permission_catalog puts an umbrella "core" manifest first. That manifest has only a
 * default set naming the core modules' default sets, and one manifest per module follows it.
 */
#include "context/permission_manifests.h"

#include <array>
#include <string>
#include <utility>

namespace talvion::context {

namespace {

using Names = std::string_view;

// core:app's 15 commands in ascending order; each gets an allow and a deny permission.
constexpr Names APP_COMMANDS[] = {"app_hide",
                                  "app_show",
                                  "bundle_type",
                                  "default_window_icon",
                                  "fetch_data_store_identifiers",
                                  "identifier",
                                  "name",
                                  "register_listener",
                                  "remove_data_store",
                                  "remove_listener",
                                  "set_app_theme",
                                  "set_dock_visibility",
                                  "supports_multiple_windows",
                                  "toolkit_version",
                                  "version"};
// The eight core:app commands in the default set, in member order. app_hide, app_show,
// default_window_icon, the two data-store commands, set_app_theme and set_dock_visibility stay out
// of it.
constexpr Names APP_DEFAULTS[] = {"version",         "name",
                                  "toolkit_version", "identifier",
                                  "bundle_type",     "register_listener",
                                  "remove_listener", "supports_multiple_windows"};

// core:event's four commands; the default list below holds all four in another order, so the
// default set covers the whole module.
constexpr Names EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr Names EVENT_DEFAULTS[] = {"listen", "unlisten", "emit", "emit_to"};

// core:image's five commands; the default list below names all five again.
constexpr Names IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Names IMAGE_DEFAULTS[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// core:menu's 22 commands in ascending order.
constexpr Names MENU_COMMANDS[] = {"append",
                                   "create_default",
                                   "get",
                                   "insert",
                                   "is_checked",
                                   "is_enabled",
                                   "items",
                                   "new",
                                   "popup",
                                   "prepend",
                                   "remove",
                                   "remove_at",
                                   "set_accelerator",
                                   "set_as_app_menu",
                                   "set_as_help_menu_for_nsapp",
                                   "set_as_window_menu",
                                   "set_as_windows_menu_for_nsapp",
                                   "set_checked",
                                   "set_enabled",
                                   "set_icon",
                                   "set_text",
                                   "text"};
// All 22 core:menu commands again; only the order of the default set's members differs from the
// command list.
constexpr Names MENU_DEFAULTS[] = {"new",
                                   "append",
                                   "prepend",
                                   "insert",
                                   "remove",
                                   "remove_at",
                                   "items",
                                   "get",
                                   "popup",
                                   "create_default",
                                   "set_as_app_menu",
                                   "set_as_window_menu",
                                   "text",
                                   "set_text",
                                   "is_enabled",
                                   "set_enabled",
                                   "set_accelerator",
                                   "set_as_windows_menu_for_nsapp",
                                   "set_as_help_menu_for_nsapp",
                                   "is_checked",
                                   "set_checked",
                                   "set_icon"};

// core:path's eight commands; the default list below names all eight in another order.
constexpr Names PATH_COMMANDS[] = {"basename", "dirname",   "extname", "is_absolute",
                                   "join",     "normalize", "resolve", "resolve_directory"};
constexpr Names PATH_DEFAULTS[] = {"resolve_directory", "resolve", "normalize", "join",
                                   "dirname",           "extname", "basename",  "is_absolute"};

// core:resources has the single command close. MODULES passes this array as both its command and
// default list, so the default set allows close.
constexpr Names RESOURCES_COMMANDS[] = {"close"};

// core:tray's 12 commands in ascending order.
constexpr Names TRAY_COMMANDS[] = {"get_by_id",
                                   "new",
                                   "remove_by_id",
                                   "set_icon",
                                   "set_icon_as_template",
                                   "set_icon_with_as_template",
                                   "set_menu",
                                   "set_show_menu_on_left_click",
                                   "set_temp_dir_path",
                                   "set_title",
                                   "set_tooltip",
                                   "set_visible"};
// All 12 tray commands again, in member order for the default set.
constexpr Names TRAY_DEFAULTS[] = {"new",
                                   "get_by_id",
                                   "remove_by_id",
                                   "set_icon",
                                   "set_menu",
                                   "set_tooltip",
                                   "set_title",
                                   "set_visible",
                                   "set_temp_dir_path",
                                   "set_icon_as_template",
                                   "set_icon_with_as_template",
                                   "set_show_menu_on_left_click"};

// core:webview's 18 commands in ascending order.
constexpr Names WEBVIEW_COMMANDS[] = {"clear_all_browsing_data",
                                      "create_webview",
                                      "create_webview_window",
                                      "get_all_webviews",
                                      "internal_toggle_devtools",
                                      "print",
                                      "reparent",
                                      "set_webview_auto_resize",
                                      "set_webview_background_color",
                                      "set_webview_focus",
                                      "set_webview_position",
                                      "set_webview_size",
                                      "set_webview_zoom",
                                      "webview_close",
                                      "webview_hide",
                                      "webview_position",
                                      "webview_show",
                                      "webview_size"};
// Only four of the 18 webview commands are defaults. Creating, closing, reparenting, printing and
// every set_webview_ command stay outside the default set.
constexpr Names WEBVIEW_DEFAULTS[] = {"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"};

// core:window's 78 commands in ascending order, giving 156 permissions.
constexpr Names WINDOW_COMMANDS[] = {"activity_name",
                                     "available_monitors",
                                     "center",
                                     "close",
                                     "create",
                                     "current_monitor",
                                     "cursor_position",
                                     "destroy",
                                     "get_all_windows",
                                     "hide",
                                     "inner_position",
                                     "inner_size",
                                     "internal_toggle_maximize",
                                     "is_always_on_top",
                                     "is_closable",
                                     "is_decorated",
                                     "is_enabled",
                                     "is_focused",
                                     "is_fullscreen",
                                     "is_maximizable",
                                     "is_maximized",
                                     "is_minimizable",
                                     "is_minimized",
                                     "is_resizable",
                                     "is_visible",
                                     "maximize",
                                     "minimize",
                                     "monitor_from_point",
                                     "outer_position",
                                     "outer_size",
                                     "primary_monitor",
                                     "request_user_attention",
                                     "scale_factor",
                                     "scene_identifier",
                                     "set_always_on_bottom",
                                     "set_always_on_top",
                                     "set_background_color",
                                     "set_badge_count",
                                     "set_badge_label",
                                     "set_closable",
                                     "set_content_protected",
                                     "set_cursor_grab",
                                     "set_cursor_icon",
                                     "set_cursor_position",
                                     "set_cursor_visible",
                                     "set_decorations",
                                     "set_effects",
                                     "set_enabled",
                                     "set_focus",
                                     "set_focusable",
                                     "set_fullscreen",
                                     "set_icon",
                                     "set_ignore_cursor_events",
                                     "set_max_size",
                                     "set_maximizable",
                                     "set_min_size",
                                     "set_minimizable",
                                     "set_overlay_icon",
                                     "set_position",
                                     "set_progress_bar",
                                     "set_resizable",
                                     "set_shadow",
                                     "set_simple_fullscreen",
                                     "set_size",
                                     "set_size_constraints",
                                     "set_skip_taskbar",
                                     "set_theme",
                                     "set_title",
                                     "set_title_bar_style",
                                     "set_visible_on_all_workspaces",
                                     "show",
                                     "start_dragging",
                                     "start_resize_dragging",
                                     "theme",
                                     "title",
                                     "toggle_maximize",
                                     "unmaximize",
                                     "unminimize"};
// 28 of the 78 window commands. No set_ command is among them, and neither are create, close,
// destroy, show, hide, maximize or minimize.
constexpr Names WINDOW_DEFAULTS[] = {"get_all_windows",    "scale_factor",
                                     "inner_position",     "outer_position",
                                     "inner_size",         "outer_size",
                                     "is_fullscreen",      "is_minimized",
                                     "is_maximized",       "is_focused",
                                     "is_decorated",       "is_resizable",
                                     "is_maximizable",     "is_minimizable",
                                     "is_closable",        "is_visible",
                                     "is_enabled",         "title",
                                     "current_monitor",    "primary_monitor",
                                     "monitor_from_point", "available_monitors",
                                     "cursor_position",    "theme",
                                     "is_always_on_top",   "activity_name",
                                     "scene_identifier",   "internal_toggle_maximize"};

// The notification facility's 16 commands in ascending order.
constexpr Names NOTIFICATION_COMMANDS[] = {"batch",
                                           "cancel",
                                           "check_permissions",
                                           "create_channel",
                                           "delete_channel",
                                           "get_active",
                                           "get_pending",
                                           "is_permission_granted",
                                           "list_channels",
                                           "notify",
                                           "permission_state",
                                           "register_action_types",
                                           "register_listener",
                                           "remove_active",
                                           "request_permission",
                                           "show"};
// All 16 notification commands again, so the facility's default set allows every one.
constexpr Names NOTIFICATION_DEFAULTS[] = {"is_permission_granted",
                                           "request_permission",
                                           "notify",
                                           "register_action_types",
                                           "register_listener",
                                           "cancel",
                                           "get_pending",
                                           "remove_active",
                                           "get_active",
                                           "check_permissions",
                                           "show",
                                           "batch",
                                           "list_channels",
                                           "delete_channel",
                                           "create_channel",
                                           "permission_state"};

// The updater facility's four commands.
constexpr Names UPDATER_COMMANDS[] = {"check", "download", "download_and_install", "install"};
// All four updater commands in member order, so the default set covers download and install as
// well as check.
constexpr Names UPDATER_DEFAULTS[] = {"check", "download", "install", "download_and_install"};

// The window-state facility's three commands.
constexpr Names WINDOW_STATE_COMMANDS[] = {"filename", "restore_state", "save_window_state"};
// The same three names in the same order as the command list.
constexpr Names WINDOW_STATE_DEFAULTS[] = {"filename", "restore_state", "save_window_state"};

// Twelve entries sorted by manifest key: the nine core: modules, then the three facilities. The
// spans view the static arrays above, so the views module_commands hands out stay valid for the
// whole run. A module added here also needs both of its arrays, with every default name present in
// its command list.
constexpr ModuleCommands MODULES[] = {
    {"core:app", APP_COMMANDS, APP_DEFAULTS},
    {"core:event", EVENT_COMMANDS, EVENT_DEFAULTS},
    {"core:image", IMAGE_COMMANDS, IMAGE_DEFAULTS},
    {"core:menu", MENU_COMMANDS, MENU_DEFAULTS},
    {"core:path", PATH_COMMANDS, PATH_DEFAULTS},
    {"core:resources", RESOURCES_COMMANDS, RESOURCES_COMMANDS},
    {"core:tray", TRAY_COMMANDS, TRAY_DEFAULTS},
    {"core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULTS},
    {"core:window", WINDOW_COMMANDS, WINDOW_DEFAULTS},
    {"notification", NOTIFICATION_COMMANDS, NOTIFICATION_DEFAULTS},
    {"updater", UPDATER_COMMANDS, UPDATER_DEFAULTS},
    {"window-state", WINDOW_STATE_COMMANDS, WINDOW_STATE_DEFAULTS},
};

// The nine core: modules whose default sets the umbrella default set names. They are the same
// modules as MODULES' core: entries, but this order becomes the member order.
constexpr Names CORE_DEFAULT_MODULES[] = {"core:path",      "core:event", "core:window",
                                          "core:webview",   "core:app",   "core:image",
                                          "core:resources", "core:menu",  "core:tray"};

// Name of every default set built here, and the suffix joined to module keys to refer to those
// sets.
constexpr std::string_view DEFAULT_SET = "default";

// Wraps member identifiers into a set named "default" with an empty middle text; used for every
// module and for "core".
platform::PermissionSet default_set(std::vector<std::string> members) {
  return {std::string(DEFAULT_SET), std::string(), std::move(members)};
}

// For core:window this gives a default set of 28 members and 156 permissions filed under their own
// identifiers.
platform::PermissionManifest module_manifest(const ModuleCommands& module) {
  platform::PermissionManifest manifest;
  std::vector<std::string> members;
  // Default names go through the same allow_permission_id as the commands below. Since every
  // default list above is contained in its command list, each member names a permission of this
  // manifest.
  for (std::string_view command : module.default_commands) {
    members.push_back(platform::allow_permission_id(command));
  }
  manifest.default_set = default_set(std::move(members));
  for (std::string_view command : module.commands) {
    platform::PermissionRecord allow;
    allow.identifier = platform::allow_permission_id(command);
    allow.allowed_commands.emplace_back(command);
    // The key is copied before the record is moved. The two arguments of one call are evaluated in
    // unspecified order, so reading allow.identifier inside the call could see a moved-from
    // string.
    std::string allow_id = allow.identifier;
    manifest.insert_permission(std::move(allow_id), std::move(allow));

    // The deny record mirrors the allow record with deny_permission_id; no default set refers to
    // deny identifiers.
    platform::PermissionRecord deny;
    deny.identifier = platform::deny_permission_id(command);
    deny.denied_commands.emplace_back(command);
    std::string deny_id = deny.identifier;
    manifest.insert_permission(std::move(deny_id), std::move(deny));
  }
  return manifest;
}

}  // namespace

// A view of the static table, so it never dangles.
std::span<const ModuleCommands> module_commands() { return MODULES; }

std::span<const std::string_view> core_default_modules() { return CORE_DEFAULT_MODULES; }

// Inserts 13 manifests: "core" first, then the 12 modules in key order.
platform::PermissionCatalog build_permission_catalog() {
  platform::PermissionCatalog catalog;
  platform::PermissionManifest core;
  std::vector<std::string> members;
  for (std::string_view module : CORE_DEFAULT_MODULES) {
    // Joins key and set name with a colon, so "core:path" gives "core:path:default".
    members.push_back(std::string(module) + ":" + std::string(DEFAULT_SET));
  }
  core.default_set = default_set(std::move(members));
  catalog.insert_manifest("core", std::move(core));
  for (const ModuleCommands& module : MODULES) {
    catalog.insert_manifest(std::string(module.manifest_key), module_manifest(module));
  }
  return catalog;
}

}  // namespace talvion::context
