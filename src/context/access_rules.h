// The shell's access rules: two capabilities, "main-origins" and
// "dev-origins", that open the same commands to the window "main" from
// different origins, resolved against the permission catalogue into the
// command access table the platform's access authority decides from.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access_authority.h"
#include "platform/permission_catalog.h"

namespace talvion::context {

// The hosts that the remote origins name.
struct OriginHosts {
  std::string_view web_host;     // the maker's web host (also "www." + it)
  std::string_view tunnel_host;  // the development tunnel host
};

// A grant of permissions to windows and page views, from local content
// (when `local`) and from remote pages matching `remote_patterns`, in order.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "core:default", "notification:allow-notify", ...
  bool local = true;
  std::vector<std::string> remote_patterns;
};

// The shell's two capabilities, "main-origins" first.
std::vector<Capability> shell_capabilities(const OriginHosts& hosts);

// The command key of a manifest's command: "plugin:" + module + "|" + command,
// the module being the manifest key without "core:".
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves the capabilities, in order, into access rules. Each distinct label
// and URL pattern is compiled once and shared by the grants that name it.
// Fails with the debug form of the first error (a pattern that does not
// compile, a permission the catalogue does not hold).
std::expected<platform::AccessRules, std::string> resolve_access_rules(
    const std::vector<Capability>& capabilities, const platform::PermissionCatalog& catalog);

// Debug form of an error text: Error("<text>") with quotes and backslashes
// escaped.
std::string error_debug_form(std::string_view text);

}  // namespace talvion::context
