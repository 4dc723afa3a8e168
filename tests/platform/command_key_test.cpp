// A command key splits into its module and command, and a module's key is
// built back from them.
#include "platform/command_key.h"

#include <gtest/gtest.h>

namespace talvion::platform {
namespace {

TEST(CommandKey, SplitsIntoModuleAndCommand) {
  const std::vector<std::pair<std::string_view, std::optional<CommandName>>> cases = {
      {"plugin:window|set_focus", CommandName{"window", "set_focus"}},
      {"plugin:window-state|save_window_state", CommandName{"window-state", "save_window_state"}},
      // The module ends at the first bar; the command keeps any later one.
      {"plugin:a|b|c", CommandName{"a", "b|c"}},
      {"plugin:|run", CommandName{"", "run"}},
      {"plugin:app|", CommandName{"app", ""}},
      // Keys without the prefix name application commands, whole.
      {"greet", CommandName{"", "greet"}},
      {"plugins:window|x", CommandName{"", "plugins:window|x"}},
      {"Plugin:window|x", CommandName{"", "Plugin:window|x"}},
      {"", CommandName{"", ""}},
      // A module's key without a bar names no command.
      {"plugin:window", std::nullopt},
      {"plugin:", std::nullopt},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(parse_command_key(key), expected) << key;
  }
}

TEST(CommandKey, BuildsWhatItSplits) {
  EXPECT_EQ(plugin_command_key("notification", "notify"), "plugin:notification|notify");
  const std::string key = plugin_command_key("event", "emit_to");
  EXPECT_EQ(parse_command_key(key), (CommandName{"event", "emit_to"}));
}

}  // namespace
}  // namespace talvion::platform
