/*
 * Checks the permission catalog that build_permission_catalog produces: thirteen manifests in key
 * order, each with only a "default" set and no global scope schema. Each of the 372 records allows
 * or denies exactly one command, and its id comes from that command. Each command has both its
 * allow and its deny record. Default sets name allow permissions of their own manifest, except in
 * "core", whose set names the module default sets. insert_manifest replaces the manifest under a
 * key that is present and gives the old one back. The tests share one static catalog, and the
 * insertion test changes only a copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/access_rules.h"
#include "context/permission_manifests.h"

namespace talvion::context {
namespace {

using platform::PermissionCatalog;

// A function-local static, so the catalog is built once on first use and then shared by every test
// in this file.
const PermissionCatalog& catalog() {
  static const PermissionCatalog built = build_permission_catalog();
  return built;
}

TEST(PermissionCatalog, ManifestsInKeyOrderWithTheirPermissionCounts) {
  // Listed in the map's key order. Every count is even because each command adds one allow record
  // and one deny record. The counts add up to 372 (30+8+10+44+16+2+24+36+156+32+8+6).
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},          {"core:app", 30},     {"core:event", 8},     {"core:image", 10},
      {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24},
      {"core:webview", 36}, {"core:window", 156}, {"notification", 32},  {"updater", 8},
      {"window-state", 6}};
  std::vector<std::pair<std::string, std::size_t>> actual;
  for (const auto& [key, manifest] : catalog().manifests) {
    actual.emplace_back(key, manifest.permissions.size());
    ASSERT_TRUE(manifest.default_set) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default") << key;
    EXPECT_EQ(manifest.default_set->description, "") << key;
    EXPECT_FALSE(manifest.global_scope_schema) << key;
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
  }
  EXPECT_EQ(actual, expected);
  // permission_count totals the records over all manifests, which is the sum of the counts above.
  EXPECT_EQ(catalog().permission_count(), 372u);
}

TEST(PermissionCatalog, CoreDefaultSetNamesTheNineModuleDefaultSets) {
  const auto& core = *catalog().find("core");
  // The members keep their stored order, not a sorted one: path comes first and tray last.
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionCatalog, EveryRecordIsOneAllowOrOneDenyByTheIdentifierRule) {
  for (const auto& [key, manifest] : catalog().manifests) {
    for (const auto& [id, record] : manifest.permissions) {
      EXPECT_EQ(record.identifier, id);
      // Only the identifier and the command lists are filled; every optional field is left empty.
      EXPECT_FALSE(record.version || record.description || record.allowed_scopes ||
                   record.denied_scopes || record.platforms)
          << id;
      const bool allow = record.allowed_commands.size() == 1 && record.denied_commands.empty();
      const bool deny = record.denied_commands.size() == 1 && record.allowed_commands.empty();
      ASSERT_TRUE(allow || deny) << key << " " << id;
      // The id comes from the command alone. For example, "fetch_data_store_identifiers" gives
      // "allow-fetch-data-store-identifiers" or "deny-fetch-data-store-identifiers", as the checks
      // below confirm.
      const std::string expected = allow ? platform::allow_permission_id(record.allowed_commands[0])
                                         : platform::deny_permission_id(record.denied_commands[0]);
      EXPECT_EQ(id, expected);
      // Each command has both of its permissions.
      const std::string& command = allow ? record.allowed_commands[0] : record.denied_commands[0];
      // Looks up the opposite id for the same command, so a missing partner fails under the name
      // of the record that has one.
      EXPECT_TRUE(manifest.permissions.contains(allow ? platform::deny_permission_id(command)
                                                      : platform::allow_permission_id(command)))
          << id;
    }
  }
  const auto& app = catalog().find("core:app")->permissions;
  const auto& allow = app.at("allow-fetch-data-store-identifiers");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"fetch_data_store_identifiers"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const auto& deny = app.at("deny-fetch-data-store-identifiers");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"fetch_data_store_identifiers"});
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_TRUE(
      catalog().find("core:menu")->permissions.contains("allow-set-as-windows-menu-for-nsapp"));
  // The platform-version command sorts between these two.
  auto it = app.find("allow-supports-multiple-windows");
  EXPECT_EQ((++it)->first, "allow-toolkit-version");
  EXPECT_EQ((++it)->first, "allow-version");
}

TEST(PermissionCatalog, DefaultSetsNameAllowPermissionsOfTheirManifestInStoredOrder) {
  // Expected default-set sizes for these manifests. Each member must also be an allow id present
  // in its own manifest.
  const std::vector<std::pair<std::string, std::size_t>> named_of_allows = {
      {"core:app", 8},  {"core:webview", 4},  {"core:window", 28}, {"core:event", 4},
      {"core:path", 8}, {"notification", 16}, {"window-state", 3}};
  for (const auto& [key, count] : named_of_allows) {
    EXPECT_EQ(catalog().find(key)->default_set->members.size(), count) << key;
  }
  for (const auto& [key, manifest] : catalog().manifests) {
    // Skipped because its members name other manifests' default sets, not its own permissions.
    if (key == "core") continue;
    for (const std::string& member : manifest.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member))
          << key << " " << member;
    }
  }
  EXPECT_EQ(catalog().find("core:path")->default_set->members.front(), "allow-resolve-directory");
  // "allow-toolkit-version" is third here, though it sorts after "allow-supports-multiple-windows"
  // in the map, so the set keeps its stored order.
  EXPECT_EQ(catalog().find("core:app")->default_set->members[2], "allow-toolkit-version");
}

TEST(PermissionCatalog, InsertingUnderAPresentKeyReplacesAndGivesTheOldBack) {
  // Works on a copy so that the shared static catalog stays unchanged for the other tests.
  PermissionCatalog copy = catalog();
  platform::PermissionManifest replacement;
  replacement.default_set = platform::PermissionSet{"default", "", {"allow-x"}};
  auto displaced = copy.insert_manifest("core:app", replacement);
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->permissions.size(), 30u);
  // Still 13 manifests: replacing under a present key adds no entry.
  EXPECT_EQ(copy.manifests.size(), 13u);
  EXPECT_EQ(copy.find("core:app")->default_set->members, std::vector<std::string>{"allow-x"});
  // A new key displaces nothing, so the result is empty.
  EXPECT_FALSE(copy.insert_manifest("extra", {}));
}

}  // namespace
}  // namespace talvion::context
