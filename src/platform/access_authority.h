// The access authority: decides, for every page call to a native command,
// whether the calling page may run it, from the access rules (which window
// labels and which page origins each command key admits).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/label_pattern.h"
#include "platform/permission_catalog.h"
#include "url/url.h"
#include "url/url_pattern.h"

namespace talvion::platform {

// Where a page call comes from: whether the page is local content, and its
// address, parsed once per call by the caller (null when it does not parse,
// which matches no remote grant).
struct CallOrigin {
  bool local = false;
  const url::Url* page_address = nullptr;
};

// The origin of a call from the page at `address` (null: an address that
// does not parse).
CallOrigin call_origin(const url::Url* address);

// Where the calling page must come from: local content, or a remote page
// whose address matches a compiled URL pattern.
struct LocalOrigin {};
struct RemoteOrigin {
  // Immutable and shared between the grants that name the same pattern.
  std::shared_ptr<const url::UrlPattern> pattern;
  std::string_view source() const;  // the pattern's source text
};
using OriginContext = std::variant<LocalOrigin, RemoteOrigin>;

// One grant of a command: origin, window-label and page-view-label patterns,
// and an optional scope reference handed on to the command.
struct AccessGrant {
  OriginContext origin;
  std::vector<std::shared_ptr<const base::LabelPattern>> window_labels;
  std::vector<std::shared_ptr<const base::LabelPattern>> webview_labels;
  std::optional<std::uint64_t> scope;
};

// Command key ("plugin:window|set_focus") to its grants in stored order.
using CommandAccessTable = std::map<std::string, std::vector<AccessGrant>, std::less<>>;

// Everything the authority decides from.
struct AccessRules {
  CommandAccessTable allowed;
  CommandAccessTable denied;
  std::map<std::uint64_t, ScopeValue> command_scopes;
  std::map<std::uint64_t, ScopeValue> global_scopes;
  // When off, calls from local content to the application's own commands
  // (keys without "plugin:") are not tested against the rules.
  bool app_command_checks = false;
};

// "Command " + key + " not allowed by ACL".
std::string refusal_text(std::string_view key);

class AccessAuthority {
 public:
  AccessAuthority(PermissionCatalog catalog, AccessRules rules);
  virtual ~AccessAuthority() = default;

  // Decides a call of `key` from the page view `webview_label` held by the
  // window `window_label`. Gives the admitted grants in stored order, or the
  // refusal text. Thread-safe.
  std::expected<std::vector<AccessGrant>, std::string> admit(std::string_view key,
                                                             std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const CallOrigin& origin) const;

  // Read-only views, for inspection and tests.
  const PermissionCatalog& catalog() const { return catalog_; }
  const AccessRules& rules() const { return rules_; }

 private:
  mutable std::shared_mutex lock_;
  PermissionCatalog catalog_;
  AccessRules rules_;
};

}  // namespace talvion::platform
