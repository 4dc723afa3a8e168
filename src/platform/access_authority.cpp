#include "platform/access_authority.h"

#include <mutex>
#include <utility>

namespace talvion::platform {

namespace {

constexpr std::string_view MODULE_COMMAND_PREFIX = "plugin:";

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

std::shared_ptr<const url::Url> ParsedAddressCache::parse(std::string_view address) const {
  const bool cacheable = address.size() <= PARSED_ADDRESS_CACHE_MAX_LENGTH;
  if (cacheable) {
    std::lock_guard guard(lock_);
    for (const Entry& entry : entries_) {
      if (entry.used && entry.address == address) return entry.parsed;
    }
  }
  // Parsed outside the lock; a second thread parsing the same address at
  // the same time only stores an equal entry twice.
  auto parsed = url::parse_url(address);
  std::shared_ptr<const url::Url> result =
      parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr;
  if (cacheable) {
    std::lock_guard guard(lock_);
    Entry& entry = entries_[next_];
    entry.address.assign(address);
    entry.parsed = result;
    entry.used = true;
    next_ = (next_ + 1) % entries_.size();
  }
  return result;
}

AccessAuthority::AccessAuthority(PermissionCatalog catalog, AccessRules rules)
    : catalog_(std::move(catalog)), rules_(std::move(rules)) {}

std::expected<std::vector<AccessGrant>, std::string> AccessAuthority::admit(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  std::shared_lock guard(lock_);
  if (origin.local && !rules_.app_command_checks && !key.starts_with(MODULE_COMMAND_PREFIX)) {
    return std::vector<AccessGrant>{};
  }
  if (rules_.denied.find(key) != rules_.denied.end()) return std::unexpected(refusal_text(key));
  const auto entry = rules_.allowed.find(key);
  if (entry == rules_.allowed.end()) return std::unexpected(refusal_text(key));

  // A remote page's address is parsed at most once per call, and found in
  // the cache for a page that called before; one that does not parse
  // matches no pattern.
  std::shared_ptr<const url::Url> cached;
  const url::Url* address = origin.parsed_address;
  bool address_known = address != nullptr;
  std::vector<AccessGrant> admitted;
  for (const AccessGrant& grant : entry->second) {
    bool origin_agrees = false;
    if (std::holds_alternative<LocalOrigin>(grant.origin)) {
      origin_agrees = origin.local;
    } else if (!origin.local) {
      const auto& pattern = std::get<RemoteOrigin>(grant.origin).pattern;
      if (!address_known) {
        cached = addresses_.parse(origin.page_address);
        address = cached.get();
        address_known = true;
      }
      origin_agrees = pattern && address != nullptr && pattern->test(*address);
    }
    if (!origin_agrees) continue;
    if (any_matches(grant.webview_labels, webview_label) ||
        any_matches(grant.window_labels, window_label)) {
      admitted.push_back(grant);
    }
  }
  if (admitted.empty()) return std::unexpected(refusal_text(key));
  return admitted;
}

}  // namespace talvion::platform
