/*
 * Stores permission records and manifests in maps keyed by identifier, reports the entry an insert
 * displaced, and builds allow and deny permission identifiers from command names.
 */
#include "platform/permission_catalog.h"

#include <utility>

namespace talvion::platform {

namespace {

template <class Map, class Value>
std::optional<Value> insert_replacing(Map& map, std::string key, Value value) {
  // try_emplace moves the value in only when the key is new; otherwise `value` stays intact, and
  // the old entry is saved before `value` is moved over it.
  auto [it, inserted] = map.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  std::optional<Value> displaced(std::move(it->second));
  it->second = std::move(value);
  return displaced;
}

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // Every underscore becomes a hyphen, so "get_all_windows" gives "allow-get-all-windows".
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

}  // namespace

std::optional<PermissionRecord> PermissionManifest::insert_permission(std::string identifier,
                                                                      PermissionRecord record) {
  return insert_replacing(permissions, std::move(identifier), std::move(record));
}

std::optional<PermissionManifest> PermissionCatalog::insert_manifest(std::string key,
                                                                     PermissionManifest manifest) {
  return insert_replacing(manifests, std::move(key), std::move(manifest));
}

const PermissionManifest* PermissionCatalog::find(std::string_view key) const {
  auto it = manifests.find(key);
  return it == manifests.end() ? nullptr : &it->second;
}

std::size_t PermissionCatalog::permission_count() const {
  std::size_t count = 0;
  // Sums the records of all manifests; permission sets and default sets are not counted.
  for (const auto& [key, manifest] : manifests) count += manifest.permissions.size();
  return count;
}

std::string allow_permission_id(std::string_view command) {
  return permission_id("allow-", command);
}

std::string deny_permission_id(std::string_view command) { return permission_id("deny-", command); }

}  // namespace talvion::platform
