// The access authority: decides, for every page call to a native command,
// whether the calling page may run it, from the access rules (which window
// labels and which page origins each command key admits).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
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

// Where a page call comes from. `page_address` is the address tested against
// remote grants (unused for local content). A caller that already holds the
// address parsed (say, once per committed navigation) may pass it as
// `parsed_address`, which is then used in place of `page_address`.
struct CallOrigin {
  bool local = false;
  std::string_view page_address;
  const url::Url* parsed_address = nullptr;
};

// The page addresses the authority keeps parsed: calls come from a handful of
// pages, each making many calls, so the last few addresses are kept. Longer
// addresses are parsed on each call.
inline constexpr std::size_t PARSED_ADDRESS_CACHE_SIZE = 8;
inline constexpr std::size_t PARSED_ADDRESS_CACHE_MAX_LENGTH = 4096;

// A small cache from address text to its parse (nothing for an address that
// does not parse). Thread-safe.
class ParsedAddressCache {
 public:
  std::shared_ptr<const url::Url> parse(std::string_view address) const;

 private:
  struct Entry {
    std::string address;
    std::shared_ptr<const url::Url> parsed;
    bool used = false;
  };
  mutable std::mutex lock_;
  mutable std::array<Entry, PARSED_ADDRESS_CACHE_SIZE> entries_;
  mutable std::size_t next_ = 0;  // the entry the next new address replaces
};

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
  ParsedAddressCache addresses_;
};

}  // namespace talvion::platform
