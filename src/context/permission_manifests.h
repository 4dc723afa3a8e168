// The permission catalogue of this shell: the platform core's nine modules,
// the umbrella manifest "core" and the three registered facilities, made from
// their command lists by the identifier rule.
#pragma once

#include <span>
#include <string_view>

#include "platform/permission_catalog.h"

namespace talvion::context {

// One module's commands (in key order) and its default set, by command name
// in stored order.
struct ModuleCommands {
  std::string_view manifest_key;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_commands;
};

// The modules, in manifest key order ("core" itself is not among them).
std::span<const ModuleCommands> module_commands();

// The module names whose default sets the "core" default set gathers, in its
// stored order.
std::span<const std::string_view> core_default_modules();

platform::PermissionCatalog build_permission_catalog();

}  // namespace talvion::context
