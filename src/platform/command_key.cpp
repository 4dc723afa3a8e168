/*
 * Splits page-call command keys into module and command, and builds the plugin form. The parsed
 * parts are views into the caller's key, which must outlive them.
 */
#include "platform/command_key.h"

namespace talvion::platform {

std::optional<CommandName> parse_command_key(std::string_view key) {
  if (!key.starts_with(PLUGIN_KEY_PREFIX)) return CommandName{{}, key};
  std::string_view rest = key.substr(PLUGIN_KEY_PREFIX.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Only the first '|' splits: "plugin:a|b|c" gives module "a" and command "b|c".
  return CommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string plugin_command_key(std::string_view module, std::string_view command) {
  std::string key(PLUGIN_KEY_PREFIX);
  key += module;
  key += '|';
  key += command;
  return key;
}

}  // namespace talvion::platform
