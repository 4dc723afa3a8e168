/*
 * The access rules are resolved once for the whole suite, from the shell's capabilities for two
 * hosts, and an AccessAuthority is built from them. The tests check the stored rule table: its
 * keys, its seven grants per key in a fixed order, and pattern objects shared between grants. They
 * also check that every key has an allow permission in its module's manifest. Sample page calls
 * are admitted or refused by window label, page address and command key. Capabilities with a bad
 * pattern or an unknown permission must make resolution fail.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "context/access_rules.h"
#include "context/permission_manifests.h"
#include "platform/access_authority.h"
#include "support/page_call.h"

namespace talvion::context {
namespace {

using platform::AccessAuthority;
using platform::AccessGrant;

// These host names are passed to shell_capabilities; G3, G4 and G7 show the remote grants they
// turn into.
constexpr std::string_view WEB = "app.example";
constexpr std::string_view TUNNEL = "tunnel.example";

// The commands open to pages, by module, in table order.
const std::vector<std::pair<std::string, std::string>> OPEN_COMMANDS = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "toolkit_version version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"notification", "is_permission_granted notify request_permission"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview",
     "create_webview_window get_all_webviews internal_toggle_devtools webview_position "
     "webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier set_content_protected set_focus "
     "theme title"},
};

// Builds "plugin:<module>|<command>" keys in table order. For example, module "event" with "emit"
// gives "plugin:event|emit". They are compared with the iteration order of rules().allowed, so the
// table must list modules and commands in that same order.
std::vector<std::string> open_keys() {
  std::vector<std::string> keys;
  for (const auto& [module, commands] : OPEN_COMMANDS) {
    std::istringstream words(commands);
    for (std::string command; words >> command;) keys.push_back("plugin:" + module + "|" + command);
  }
  return keys;
}

// The origin of each grant: "local" or the remote pattern's source.
std::vector<std::string> sources(const std::vector<AccessGrant>& grants) {
  std::vector<std::string> out;
  for (const AccessGrant& grant : grants) {
    // A local grant is reported as "local"; any other grant is read as a RemoteOrigin and reported
    // by its pattern source.
    if (std::holds_alternative<platform::LocalOrigin>(grant.origin)) {
      out.emplace_back("local");
    } else {
      out.emplace_back(std::get<platform::RemoteOrigin>(grant.origin).source());
    }
  }
  return out;
}

// G1 and G5 are both "local". Grants are compared as ordered lists, so each position counts, and
// local content is admitted by two grants.
const std::string G1 = "local";
const std::string G2 = "http://localhost:8080/*";
const std::string G3 = "https://app.example/*";
const std::string G4 = "https://www.app.example/*";
const std::string G5 = "local";
const std::string G6 = "http://localhost:8081/*";
const std::string G7 = "https://tunnel.example/*";

class AccessRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto catalog = build_permission_catalog();
    // Resolution must succeed; its error text is shown otherwise.
    auto rules = resolve_access_rules(shell_capabilities({WEB, TUNNEL}), catalog);
    ASSERT_TRUE(rules) << rules.error();
    // The authority takes the catalog and the rules by move. The raw pointer is shared by every
    // test of the suite and deleted in TearDownTestSuite.
    authority_ = new AccessAuthority(std::move(catalog), std::move(*rules));
  }
  static void TearDownTestSuite() { delete authority_; }
  static const platform::AccessRules& rules() { return authority_->rules(); }
  static AccessAuthority* authority_;
};
AccessAuthority* AccessRulesTest::authority_ = nullptr;

TEST_F(AccessRulesTest, HoldsThe98KeysWithSevenGrantsInStoredOrder) {
  std::vector<std::string> keys;
  // Each key must carry G1 through G7 in that order. Each grant is bound to the one window pattern
  // "main", with no webview labels and no scope.
  for (const auto& [key, grants] : rules().allowed) {
    keys.push_back(key);
    EXPECT_EQ(sources(grants), (std::vector<std::string>{G1, G2, G3, G4, G5, G6, G7})) << key;
    for (const AccessGrant& grant : grants) {
      ASSERT_EQ(grant.window_labels.size(), 1u);
      EXPECT_EQ(grant.window_labels[0]->source(), "main");
      EXPECT_TRUE(grant.webview_labels.empty());
      EXPECT_FALSE(grant.scope);
    }
  }
  EXPECT_EQ(keys.size(), 98u);
  EXPECT_EQ(keys, open_keys());
  // Nothing is denied, no command or global scopes exist, and app command checks are off.
  EXPECT_TRUE(rules().denied.empty());
  EXPECT_TRUE(rules().command_scopes.empty());
  EXPECT_TRUE(rules().global_scopes.empty());
  EXPECT_FALSE(rules().app_command_checks);
}

TEST_F(AccessRulesTest, EachDistinctPatternIsCompiledOnceAndShared) {
  // The first and last keys are compared grant by grant. Patterns reached through -> are handles,
  // so equality here shows that both keys hold the same pattern object.
  const auto& first = rules().allowed.begin()->second;
  const auto& last = rules().allowed.rbegin()->second;
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(first[i].window_labels[0], last[i].window_labels[0]);
    if (auto* remote = std::get_if<platform::RemoteOrigin>(&first[i].origin)) {
      EXPECT_EQ(remote->pattern, std::get<platform::RemoteOrigin>(last[i].origin).pattern);
    }
  }
  // The first (local) and the seventh (tunnel) grant of one key also hold the same "main" window
  // pattern.
  EXPECT_EQ(first[0].window_labels[0], first[6].window_labels[0]);
}

TEST_F(AccessRulesTest, EveryOpenCommandHasAnAllowPermissionOfItsModule) {
  const auto& catalog = authority_->catalog();
  for (const auto& [key, grants] : rules().allowed) {
    // "plugin:" is 7 characters, so the module lies between it and the '|'.
    // "plugin:window|set_focus" gives module "window" and command "set_focus".
    const std::string module = key.substr(7, key.find('|') - 7);
    const std::string command = key.substr(key.find('|') + 1);
    // Core modules are looked up as "core:<module>"; notification is looked up under its bare
    // name.
    const auto* manifest = catalog.find(module == "notification" ? module : "core:" + module);
    ASSERT_NE(manifest, nullptr) << key;
    EXPECT_TRUE(manifest->permissions.contains(platform::allow_permission_id(command))) << key;
  }
}

struct Call {
  std::string window;
  std::string page;  // "" for local content
  std::string key;
  std::vector<std::string> admitted;  // empty: refused
};

TEST_F(AccessRulesTest, AdmitsByWindowAndOrigin) {
  const std::string focus = "plugin:window|set_focus";
  const std::vector<Call> calls = {
      {"main", "https://app.example/dashboard", focus, {G3}},
      {"main", "https://app.example/any/path?q=1#frag", "plugin:notification|notify", {G3}},
      {"main", "https://app.example:443/dashboard", focus, {G3}},
      {"main", "https://APP.Example/dashboard", focus, {G3}},
      {"main", "http://app.example/dashboard", focus, {}},
      {"main", "https://app.example:8443/dashboard", focus, {}},
      {"main", "https://www.app.example/", focus, {G4}},
      {"main", "https://api.app.example/", focus, {}},
      {"main", "https://app.example.evil.example/", focus, {}},
      {"main", "https://evilapp.example/", focus, {}},
      {"main", "http://localhost:8080/", focus, {G2}},
      {"main", "http://localhost:8081/page?x", focus, {G6}},
      {"main", "http://localhost:8082/", focus, {}},
      {"main", "http://localhost/", focus, {}},
      {"main", "https://localhost:8080/", focus, {}},
      {"main", "http://127.0.0.1:8080/", focus, {}},
      {"main", "http://[::1]:8081/", focus, {}},
      {"main", "https://tunnel.example/", focus, {G7}},
      {"main", "http://tunnel.example/", focus, {}},
      {"main", "not an address", focus, {}},
      {"main", "", focus, {G1, G5}},
      {"main", "", "plugin:event|listen", {G1, G5}},
      {"focus", "", focus, {}},
      {"focus", "https://app.example/dashboard", focus, {}},
      {"Main", "https://app.example/dashboard", focus, {}},
      {"mainx", "", focus, {}},
      {"main", "https://app.example/", "plugin:window|close", {}},
      {"main", "https://app.example/", "plugin:app|app_hide", {}},
      {"main", "https://app.example/", "plugin:updater|check", {}},
      {"main", "https://app.example/", "plugin:window-state|save_window_state", {}},
      {"main", "", "plugin:window-state|restore_state", {}},
      {"main", "https://app.example/", "plugin:Window|set_focus", {}},
      {"main", "https://app.example/", "plugin:window|SET_FOCUS", {}},
      {"main", "https://app.example/", "plugin:window|set_focus ", {}},
  };
  for (const Call& call : calls) {
    // The same label is passed for both of the two label arguments.
    auto result =
        testing::admit_page_call(*authority_, call.key, call.window, call.window, call.page);
    SCOPED_TRACE(call.window + " " + call.page + " " + call.key);
    if (call.admitted.empty()) {
      ASSERT_FALSE(result);
      // Every refusal carries the same message built from the key.
      EXPECT_EQ(result.error(), "Command " + call.key + " not allowed by ACL");
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(sources(*result), call.admitted);
    }
  }
}

TEST_F(AccessRulesTest, EveryKeyIsOpenToMainAndClosedToFocus) {
  for (const std::string& key : open_keys()) {
    auto local = testing::admit_page_call(*authority_, key, "main", "main", "");
    ASSERT_TRUE(local) << key;
    EXPECT_EQ(local->size(), 2u);
    auto web =
        testing::admit_page_call(*authority_, key, "main", "main", "https://app.example/dashboard");
    ASSERT_TRUE(web) << key;
    EXPECT_EQ(sources(*web), std::vector<std::string>{G3});
    for (std::string_view page : {"", "https://app.example/dashboard"}) {
      // The "focus" window is refused every key, whether the page is local or remote.
      auto refused = testing::admit_page_call(*authority_, key, "focus", "focus", page);
      ASSERT_FALSE(refused) << key;
      EXPECT_EQ(refused.error(), "Command " + key + " not allowed by ACL");
    }
  }
}

TEST(AccessRules, ResolutionFailsOnAPatternOrPermissionThatDoesNotResolve) {
  const auto catalog = build_permission_catalog();
  struct Case {
    std::string name;
    Capability capability;
  };
  // In order, the cases hold an unclosed "[" in a window pattern, a remote pattern with no scheme,
  // a permission missing from a known manifest, and a manifest the catalog does not hold.
  const std::vector<Case> cases = {
      {"unclosed window set", {"c", {"ma[in"}, {}, {"core:default"}, true, {}}},
      {"pattern without scheme", {"c", {"main"}, {}, {"core:default"}, false, {"app.example/*"}}},
      {"unknown permission", {"c", {"main"}, {}, {"core:window:allow-fly"}, true, {}}},
      {"unknown manifest", {"c", {"main"}, {}, {"shell:allow-open"}, true, {}}},
  };
  for (const Case& c : cases) {
    auto rules = resolve_access_rules({c.capability}, catalog);
    ASSERT_FALSE(rules) << c.name;
    // Each failure's text must begin with Error(" and is printed on mismatch.
    EXPECT_TRUE(rules.error().starts_with("Error(\"")) << c.name << ": " << rules.error();
  }
}

}  // namespace
}  // namespace talvion::context
