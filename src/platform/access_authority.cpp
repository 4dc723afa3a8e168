/*
 * Decides page calls to native commands. admit checks the deny table, then the allow table, and
 * keeps each stored grant whose origin kind and label patterns both fit the call. call_origin
 * turns a parsed page address into the origin that admit reads. refusal_text forms the single text
 * that every refusal returns. Decisions are made under a shared lock, so several threads may
 * decide at once.
 */
#include "platform/access_authority.h"

#include <shared_mutex>
#include <utility>

#include "platform/command_key.h"
#include "platform/local_content_address.h"

namespace talvion::platform {

namespace {

// An empty pattern list matches no label.
bool any_matches(const std::vector<std::shared_ptr<const base::LabelPattern>>& patterns,
                 std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern->matches(label)) return true;
  }
  return false;
}

}  // namespace

std::string_view RemoteOrigin::source() const {
  return pattern ? pattern->source() : std::string_view();
}

std::string refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

// An origin is local only when an address is given and it is local content. A null address gives a
// remote origin, and every remote grant then fails in admit.
CallOrigin call_origin(const url::Url* address) {
  return CallOrigin{address != nullptr && is_local_content_address(*address), address};
}

AccessAuthority::AccessAuthority(PermissionCatalog catalog, AccessRules rules)
    : catalog_(std::move(catalog)), rules_(std::move(rules)) {}

std::expected<std::vector<AccessGrant>, std::string> AccessAuthority::admit(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  std::shared_lock guard(lock_);
  // Success with no grants: local calls to the application's own commands pass unchecked while
  // checks are off. This differs from the refusal given when grants exist but none fit.
  if (origin.local && !rules_.app_command_checks && !key.starts_with(PLUGIN_KEY_PREFIX)) {
    return std::vector<AccessGrant>{};
  }
  // A key on the deny table is refused even when the allow table lists it.
  if (rules_.denied.find(key) != rules_.denied.end()) return std::unexpected(refusal_text(key));
  const auto entry = rules_.allowed.find(key);
  if (entry == rules_.allowed.end()) return std::unexpected(refusal_text(key));

  std::vector<AccessGrant> admitted;
  for (const AccessGrant& grant : entry->second) {
    bool origin_agrees = false;
    // A local grant fits only local calls, and a remote grant only remote calls whose address
    // matches its pattern. For example, a local call to a key that has only remote grants is
    // refused.
    if (std::holds_alternative<LocalOrigin>(grant.origin)) {
      origin_agrees = origin.local;
    } else if (!origin.local) {
      const auto& pattern = std::get<RemoteOrigin>(grant.origin).pattern;
      origin_agrees =
          pattern && origin.page_address != nullptr && pattern->test(*origin.page_address);
    }
    if (!origin_agrees) continue;
    // Either label is enough: a matching page-view pattern or a matching window pattern admits the
    // grant.
    if (any_matches(grant.webview_labels, webview_label) ||
        any_matches(grant.window_labels, window_label)) {
      admitted.push_back(grant);
    }
  }
  if (admitted.empty()) return std::unexpected(refusal_text(key));
  return admitted;
}

}  // namespace talvion::platform
