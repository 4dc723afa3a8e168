// The permission catalogue: for every native module that offers commands to
// pages, one allow and one deny permission per command and its default set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvion::platform {

// A scope value is a JSON-like value (null, bool, number, text, list, map).
using ScopeValue = nlohmann::json;

enum class TargetPlatform : std::uint8_t { Linux, Macos, Windows, Android, Ios };

// A named list of permission identifiers, kept in stored order.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

// One permission: the commands it allows or denies.
struct PermissionRecord {
  std::string identifier;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scopes;
  std::optional<std::vector<ScopeValue>> denied_scopes;
  std::optional<std::vector<TargetPlatform>> platforms;
};

// The entry of one module (or of the umbrella manifest "core").
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<ScopeValue> global_scope_schema;
  std::map<std::string, PermissionRecord, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;

  // Stores `record` under `identifier`; gives back the record it displaced.
  std::optional<PermissionRecord> insert_permission(std::string identifier,
                                                    PermissionRecord record);
};

// Manifests by key ("core", "core:app", ..., "notification"), ordered by the
// key bytes.
struct PermissionCatalog {
  std::map<std::string, PermissionManifest, std::less<>> manifests;

  // Stores `manifest` under `key`; gives back the manifest it displaced.
  std::optional<PermissionManifest> insert_manifest(std::string key, PermissionManifest manifest);
  const PermissionManifest* find(std::string_view key) const;
  std::size_t permission_count() const;
};

// "allow-" / "deny-" followed by the command name with "_" written as "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

}  // namespace talvion::platform
