// The command key of a page call: "plugin:<module>|<command>" names a
// module's command (the window, webview, event and app modules, or a
// plugin's); any other key names an application command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvion::platform {

inline constexpr std::string_view PLUGIN_KEY_PREFIX = "plugin:";

// A command key split into its parts; views into the key.
struct CommandName {
  std::string_view module;  // empty for an application command
  std::string_view command;
  bool operator==(const CommandName&) const = default;
};

// "plugin:window|set_focus" is {"window", "set_focus"} (the module ends at
// the first '|'); a key without "plugin:" is the application command
// {"", key}. Nothing for a "plugin:" key without '|'.
std::optional<CommandName> parse_command_key(std::string_view key);

// "plugin:" + module + "|" + command.
std::string plugin_command_key(std::string_view module, std::string_view command);

}  // namespace talvion::platform
