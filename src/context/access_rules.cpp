/*
 * Turns the shell's capabilities into the platform's access rules. For each capability, Resolver
 * expands every permission reference through the catalogue, following permission sets recursively,
 * into sets of allowed and denied command keys. capability_grants builds one AccessGrant per
 * origin, local first and then each remote pattern, and every grant carries the capability's
 * compiled window and page-view label patterns. append_grants then adds every grant to the table
 * entry of every resolved key. One PatternCache serves all capabilities, and every failure is
 * returned in error_debug_form.
 */
#include "context/access_rules.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/label_pattern.h"
#include "base/try.h"
#include "platform/command_key.h"
#include "url/url_pattern.h"

namespace talvion::context {

namespace {

constexpr std::string_view CORE_PREFIX = "core:";
constexpr std::string_view DEFAULT_SET = "default";
constexpr int MAX_SET_DEPTH = 8;

// The commands that a capability's permissions allow and deny, by key.
struct Resolved {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

class Resolver {
 public:
  explicit Resolver(const platform::PermissionCatalog& catalog) : catalog_(catalog) {}

  // Adds what the reference ("<manifest key>:<identifier>") names.
  std::expected<void, std::string> add(std::string_view reference, Resolved& out, int depth = 0) {
    // rfind lets the manifest key hold colons: "core:window:allow-set-focus" splits into manifest
    // "core:window" and identifier "allow-set-focus", while "core:default" splits into "core" and
    // "default".
    const std::size_t colon = reference.rfind(':');
    // The depth bound limits set nesting, so a set that includes itself ends as an
    // unknown-permission error once it nests more than eight levels, instead of recursing forever.
    if (colon == std::string_view::npos || depth > MAX_SET_DEPTH) {
      return std::unexpected(error_debug_form("unknown permission " + std::string(reference)));
    }
    const std::string_view manifest_key = reference.substr(0, colon);
    const std::string_view id = reference.substr(colon + 1);
    const platform::PermissionManifest* manifest = catalog_.find(manifest_key);
    if (!manifest) {
      return std::unexpected(error_debug_form("unknown permission " + std::string(reference)));
    }
    const platform::PermissionSet* set = nullptr;
    // "default" names the manifest's default set when it has one; otherwise it is looked up like
    // any other set, and then as a permission.
    if (id == DEFAULT_SET && manifest->default_set) {
      set = &*manifest->default_set;
    } else if (auto it = manifest->permission_sets.find(id);
               it != manifest->permission_sets.end()) {
      set = &it->second;
    }
    if (set) {
      for (const std::string& member : set->members) {
        // Members name permissions of the same manifest, or (with a ":") a
        // set or permission of another manifest.
        const std::string ref = member.find(':') == std::string::npos
                                    ? std::string(manifest_key) + ":" + member
                                    : member;
        // The first failing member aborts the whole reference.
        TRY(add(ref, out, depth + 1));
      }
      return {};
    }
    // An identifier that is not a set must name a permission of this manifest.
    auto record = manifest->permissions.find(id);
    if (record == manifest->permissions.end()) {
      return std::unexpected(error_debug_form("unknown permission " + std::string(reference)));
    }
    // The key sets merge duplicates, so a command allowed by several permissions appears once.
    for (const std::string& command : record->second.allowed_commands) {
      out.allowed.insert(command_key(manifest_key, command));
    }
    for (const std::string& command : record->second.denied_commands) {
      out.denied.insert(command_key(manifest_key, command));
    }
    return {};
  }

 private:
  const platform::PermissionCatalog& catalog_;
};

// Compiles each distinct pattern text once.
class PatternCache {
 public:
  std::expected<std::shared_ptr<const base::LabelPattern>, std::string> label(
      const std::string& text) {
    // Only successful compilations are cached.
    if (auto it = labels_.find(text); it != labels_.end()) return it->second;
    auto shared = std::make_shared<const base::LabelPattern>(
        TRY_WITH(base::compile_label_pattern(text), error_debug_form));
    labels_.emplace(text, shared);
    return shared;
  }

  std::expected<std::shared_ptr<const url::UrlPattern>, std::string> url(const std::string& text) {
    if (auto it = urls_.find(text); it != urls_.end()) return it->second;
    std::shared_ptr<const url::UrlPattern> compiled =
        TRY_WITH(url::parse_url_pattern(text), error_debug_form);
    urls_.emplace(text, compiled);
    return compiled;
  }

 private:
  std::map<std::string, std::shared_ptr<const base::LabelPattern>> labels_;
  std::map<std::string, std::shared_ptr<const url::UrlPattern>> urls_;
};

std::expected<std::vector<platform::AccessGrant>, std::string> capability_grants(
    const Capability& capability, PatternCache& patterns) {
  platform::AccessGrant base;
  for (const std::string& window : capability.windows) {
    // Every grant of this capability shares these compiled label patterns.
    base.window_labels.push_back(TRY(patterns.label(window)));
  }
  for (const std::string& webview : capability.webviews) {
    base.webview_labels.push_back(TRY(patterns.label(webview)));
  }
  std::vector<platform::AccessGrant> grants;
  // With local set and three remote patterns, as in "main-origins", this yields four grants.
  if (capability.local) {
    grants.push_back(base);
    grants.back().origin = platform::LocalOrigin{};
  }
  for (const std::string& text : capability.remote_patterns) {
    std::shared_ptr<const url::UrlPattern> compiled = TRY(patterns.url(text));
    grants.push_back(base);
    grants.back().origin = platform::RemoteOrigin{std::move(compiled)};
  }
  return grants;
}

void append_grants(platform::CommandAccessTable& table, const std::set<std::string>& keys,
                   const std::vector<platform::AccessGrant>& grants) {
  for (const std::string& key : keys) {
    // operator[] creates the key's entry even when grants is empty, as for a capability with no
    // local origin and no remote patterns.
    auto& list = table[key];
    list.insert(list.end(), grants.begin(), grants.end());
  }
}

}  // namespace

std::vector<Capability> shell_capabilities(const OriginHosts& hosts) {
  // Both capabilities grant this same list.
  const std::vector<std::string> permissions = {
      "core:default",
      "core:webview:allow-create-webview-window",
      "core:window:allow-set-focus",
      "core:window:allow-set-content-protected",
      "notification:allow-is-permission-granted",
      "notification:allow-request-permission",
      "notification:allow-notify",
  };
  const std::string web(hosts.web_host);
  const std::string tunnel(hosts.tunnel_host);
  return {
      {
          .identifier = "main-origins",
          .windows = {"main"},
          .webviews = {},
          .permissions = permissions,
          .local = true,
          .remote_patterns = {"http://localhost:8080/*", "https://" + web + "/*",
                              "https://www." + web + "/*"},
      },
      {
          .identifier = "dev-origins",
          .windows = {"main"},
          .webviews = {},
          .permissions = permissions,
          .local = true,
          .remote_patterns = {"http://localhost:8081/*", "https://" + tunnel + "/*"},
      },
  };
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  // Strips the prefix at most once: "core:window" becomes "window", while "core" from
  // "core:default" has no colon after it and stays "core".
  if (manifest_key.starts_with(CORE_PREFIX)) manifest_key.remove_prefix(CORE_PREFIX.size());
  return platform::plugin_command_key(manifest_key, command);
}

std::expected<platform::AccessRules, std::string> resolve_access_rules(
    const std::vector<Capability>& capabilities, const platform::PermissionCatalog& catalog) {
  platform::AccessRules rules;
  PatternCache patterns;
  Resolver resolver(catalog);
  // Grants accumulate in capability order, so a key that both capabilities resolve gets the grants
  // of "main-origins" first, then those of "dev-origins".
  for (const Capability& capability : capabilities) {
    Resolved resolved;
    for (const std::string& permission : capability.permissions) {
      // The first unresolvable permission fails the whole result.
      TRY(resolver.add(permission, resolved));
    }
    const std::vector<platform::AccessGrant> grants = TRY(capability_grants(capability, patterns));
    append_grants(rules.allowed, resolved.allowed, grants);
    append_grants(rules.denied, resolved.denied, grants);
  }
  return rules;
}

// Escapes only line breaks, quotes and backslashes: the text a"b becomes Error("a\"b"), and every
// other character passes through unchanged.
std::string error_debug_form(std::string_view text) {
  std::string out = "Error(\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace talvion::context
