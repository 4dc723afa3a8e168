/*
 * Tests AccessAuthority::admit, which decides whether a command key may be called from a given
 * window label, webview label and page. The rules map each key to allowed and denied grants. A
 * grant names a local or remote origin, window label patterns, optional webview label patterns and
 * an optional scope. An admission returns the allowed grants that matched, and every refusal
 * carries refusal_text for the key. The cases cover label matching, origins, denied and unknown
 * keys, application commands and the parsed-address cache.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/label_pattern.h"
#include "platform/access_authority.h"
#include "url/url_pattern.h"

namespace talvion::platform {
namespace {

// Dereferences the compiled result, so every pattern text passed here must compile.
std::shared_ptr<const base::LabelPattern> label(std::string_view text) {
  return std::make_shared<const base::LabelPattern>(*base::compile_label_pattern(text));
}

AccessGrant local_grant(std::string_view window, std::uint64_t scope) {
  // A local-content grant for one window pattern, with no webview patterns and the given scope.
  return {LocalOrigin{}, {label(window)}, {}, scope};
}

AccessGrant remote_grant(std::string_view pattern, std::string_view window,
                         std::string_view webview = {}) {
  // A remote grant carries no scope, which the table reads as 0; a non-empty webview pattern
  // becomes its only webview label.
  AccessGrant grant{RemoteOrigin{*url::parse_url_pattern(pattern)}, {label(window)}, {}, {}};
  if (!webview.empty()) grant.webview_labels.push_back(label(webview));
  return grant;
}

AccessRules sample_rules(bool app_command_checks) {
  AccessRules rules;
  // Admitted scopes come back in this grant order. "w?n[0-9]" admits win5 but not win55.
  // "plugin:demo|blocked" is both allowed and denied, and the table expects it refused.
  rules.allowed["plugin:demo|run"] = {
      local_grant("main", 7), remote_grant("https://site.example/*", "main"),
      remote_grant("https://site.example/*", "other", "panel-*"), local_grant("w?n[0-9]", 8)};
  rules.allowed["plugin:demo|blocked"] = {local_grant("main", 1)};
  rules.denied["plugin:demo|blocked"] = {local_grant("main", 1)};
  rules.app_command_checks = app_command_checks;
  return rules;
}

// One row of the table: the key, labels and page of a call, and the scopes of the grants it should
// be admitted under.
struct Call {
  std::string key;
  std::string window;
  std::string webview;
  std::string page;                            // "" for local content
  std::vector<std::uint64_t> admitted_scopes;  // remote grants count as 0
  bool admitted;
};

TEST(AccessAuthority, AdmitsByOriginThenPageViewOrWindowLabel) {
  const AccessAuthority authority({}, sample_rules(false));
  const std::vector<Call> calls = {
      {"plugin:demo|run", "main", "main", "", {7}, true},
      {"plugin:demo|run", "win5", "win5", "", {8}, true},
      {"plugin:demo|run", "win55", "win55", "", {}, false},
      {"plugin:demo|run", "main", "main", "https://site.example/a", {0}, true},
      // The page-view pattern admits although the window pattern does not.
      {"plugin:demo|run", "elsewhere", "panel-1", "https://site.example/", {0}, true},
      {"plugin:demo|run", "other", "x", "https://site.example/", {0}, true},
      {"plugin:demo|run", "elsewhere", "x", "https://site.example/", {}, false},
      {"plugin:demo|run", "main", "main", "https://other.example/", {}, false},
      {"plugin:demo|run", "main", "main", "::not a url::", {}, false},
      {"plugin:demo|run", "main", "main", std::string(1 << 20, 'a'), {}, false},
      {"plugin:demo|blocked", "main", "main", "", {}, false},
      {"plugin:demo|missing", "main", "main", "", {}, false},
      // Application commands from local content are not tested while the
      // flag is off; from remote pages they always are.
      {"greet", "any", "any", "", {}, true},
      {"greet", "main", "main", "https://site.example/", {}, false},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.key + " " + call.window + " " + call.webview + " " + call.page.substr(0, 40));
    // An empty page is passed as local content; any other page text is the remote address to
    // check.
    auto result =
        authority.admit(call.key, call.window, call.webview, {call.page.empty(), call.page});
    ASSERT_EQ(result.has_value(), call.admitted);
    if (!result) {
      // Every refusal's text is built from the key alone.
      EXPECT_EQ(result.error(), refusal_text(call.key));
      continue;
    }
    std::vector<std::uint64_t> scopes;
    for (const AccessGrant& grant : *result) scopes.push_back(grant.scope.value_or(0));
    EXPECT_EQ(scopes, call.admitted_scopes);
  }
  EXPECT_EQ(refusal_text("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
}

TEST(AccessAuthority, TestsApplicationCommandsWhenTheFlagIsOn) {
  const AccessAuthority authority({}, sample_rules(true));
  auto result = authority.admit("greet", "main", "main", {true, ""});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Command greet not allowed by ACL");
}

TEST(AccessAuthority, AdmittedGrantsShareTheCompiledPattern) {
  const AccessAuthority authority({}, sample_rules(false));
  auto result =
      authority.admit("plugin:demo|run", "main", "main", {false, "https://site.example/"});
  ASSERT_TRUE(result);
  // Index 1 is the first remote grant of the run key, the one a site.example page matches.
  const auto& stored =
      std::get<RemoteOrigin>(authority.rules().allowed.at("plugin:demo|run")[1].origin);
  EXPECT_EQ(std::get<RemoteOrigin>((*result)[0].origin).pattern, stored.pattern);
  EXPECT_EQ(stored.source(), "https://site.example/*");
}

// Calls from more pages than the cache keeps, repeated, each still decided by
// its own address; a passed parsed address is used in place of the text.
TEST(AccessAuthority, DecidesEachAddressWhateverTheParsedAddressCacheHolds) {
  const AccessAuthority authority({}, sample_rules(false));
  auto decide = [&](const std::string& page) {
    return authority.admit("plugin:demo|run", "main", "main", {false, page}).has_value();
  };
  for (int round = 0; round < 3; ++round) {
    // Each round calls from twice as many distinct pages as the cache holds, and there are three
    // rounds, so no answer may depend on which addresses are still cached.
    for (std::size_t i = 0; i < 2 * PARSED_ADDRESS_CACHE_SIZE; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_TRUE(decide("https://site.example/page" + n));
      EXPECT_FALSE(decide("https://other" + n + ".example/page"));
      EXPECT_FALSE(decide("https://[" + n + "/not-a-url"));
    }
  }
  // A path exactly at the cache's length limit must still be decided by its own host.
  const std::string long_path(PARSED_ADDRESS_CACHE_MAX_LENGTH, 'p');
  EXPECT_TRUE(decide("https://site.example/" + long_path));
  EXPECT_FALSE(decide("https://other.example/" + long_path));

  const auto parsed = url::parse_url("https://other.example/");
  ASSERT_TRUE(parsed);
  // The parsed address overrides the text. A site.example text with another host's parsed address
  // is refused, and an empty text with a site.example parsed address is admitted.
  EXPECT_FALSE(authority.admit("plugin:demo|run", "main", "main",
                               {false, "https://site.example/", &*parsed}));
  const auto site = url::parse_url("https://site.example/x");
  ASSERT_TRUE(site);
  EXPECT_TRUE(authority.admit("plugin:demo|run", "main", "main", {false, "", &*site}));
}

}  // namespace
}  // namespace talvion::platform
