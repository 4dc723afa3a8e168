/*
 * Checks the ShellContext that build_shell_context assembles from the compiled-in settings and
 * page table. This covers the shell configuration and updater settings, the package description
 * and version, the default window icon, the access authority with its rules and catalog, the
 * embedded pages and the page API scripts. It decodes the updater public key to check its two-line
 * file layout and its key id. It also checks that remote origins come from the compiled host
 * names. Last, it runs builds with a bad version or a bad host on a named thread and expects the
 * thread to end with an unwrap report and no context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/char_types.h"
#include "base/semver.h"
#include "base/thread.h"
#include "context/shell_config.h"
#include "context/shell_context.h"
#include "platform/page_api_scripts.h"
#include "support/page_call.h"

namespace talvion::context {
namespace {

// Built once on first use and shared by the tests, except the failure test, which builds its own
// on each thread.
const ShellContext& context() {
  static const ShellContext built = build_shell_context(compiled_embedded_pages());
  return built;
}

TEST(ShellContext, ConfigurationHoldsTheCompiledInValues) {
  const platform::ShellConfig& config = context().config;
  EXPECT_EQ(config.identifier, compiled_settings().identifier);
  EXPECT_TRUE(config.identifier.ends_with(".desktop"));
  EXPECT_EQ(config.product_name, "Talvion");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_TRUE(config.with_global_page_api);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_FALSE(config.content_security_policy);
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  // Only the updater plugin has a setting entry. A null pointer means the plugin has none.
  EXPECT_EQ(config.plugin_setting("notification"), nullptr);
  EXPECT_EQ(config.plugin_setting("window-state"), nullptr);
  ASSERT_NE(config.plugin_setting("updater"), nullptr);
}

TEST(ShellContext, UpdaterSettingsAreOrderedWithTheManifestAddressAndKey) {
  const platform::JsonValue& updater = *context().config.plugin_setting("updater");
  std::vector<std::string> keys;
  // Collects the keys in iteration order, which must come out alphabetical: endpoints, pubkey,
  // windows.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  // The endpoint is built from download_host, so changing that setting moves the manifest address.
  EXPECT_EQ(updater["endpoints"], platform::JsonValue::array(
                                      {"https://" + std::string(compiled_settings().download_host) +
                                       "/downloads/latest.json"}));
  EXPECT_EQ(updater["windows"], platform::JsonValue({{"installMode", "passive"}}));

  // The key is the base64 of a two-line minisign public-key file: a comment
  // line ending in the key id, then "Ed", the key id and the Ed25519 key.
  const std::string pubkey = updater["pubkey"];
  // Without padding, 152 base64 characters decode to 114 bytes (152 / 4 × 3).
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = base::decode_base64_strict(pubkey);
  ASSERT_TRUE(file) << file.error();
  const std::string text(file->begin(), file->end());
  const std::size_t line_end = text.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: "));
  // The second line is exactly 56 base64 characters plus its line feed. With 114 bytes in all, the
  // comment line is 56 characters long.
  EXPECT_EQ(text.size(), line_end + 1 + 56 + 1);
  EXPECT_TRUE(text.ends_with("\n"));
  auto key = base::decode_base64_strict(text.substr(line_end + 1, 56));
  ASSERT_TRUE(key);
  // 56 base64 characters decode to 42 bytes: "Ed", an 8-byte key id and a 32-byte key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(std::string(key->begin(), key->begin() + 2), "Ed");
  std::string key_id;
  // Reads key bytes 9 down to 2, each as two upper-case hex digits, to give the 16-character id
  // that ends the comment line.
  for (int i = 9; i >= 2; --i) {
    key_id += base::UPPER_HEX_DIGITS[(*key)[i] >> 4];
    key_id += base::UPPER_HEX_DIGITS[(*key)[i] & 15];
  }
  // The 16 characters just before the first line feed are the end of the comment line.
  EXPECT_EQ(text.substr(line_end - 16, 16), key_id);
}

TEST(ShellContext, PackageDescription) {
  const platform::PackageDescription& package = context().package;
  EXPECT_EQ(package.name, "Talvion");
  EXPECT_EQ(package.version.to_string(), "0.1.0");
  EXPECT_TRUE(package.version.pre.empty() && package.version.build.empty());
  // A negative result means the package version is lower than the one it is compared with.
  EXPECT_TRUE(base::compare_versions(package.version, *base::parse_version("0.1.1")) < 0);
  EXPECT_TRUE(base::compare_versions(package.version, *base::parse_version("0.2.0")) < 0);
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description.size(), 83u);
  EXPECT_EQ(package.description, PACKAGE_DESCRIPTION);
  EXPECT_EQ(package.package_name, compiled_settings().package_name);
}

TEST(ShellContext, IconsPagesAuthorityAndScripts) {
  // The context has no app icon bytes, but it does have a default window icon.
  EXPECT_FALSE(context().app_icon_bytes);
  ASSERT_TRUE(context().default_window_icon);
  const platform::IconImage& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.owned, nullptr);  // a view of compiled-in pixels
  // Alpha is the fourth byte of each pixel, so every fourth byte from index 3 must be 255 (fully
  // opaque).
  for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4) {
    ASSERT_EQ(icon.rgba[alpha], 255) << "pixel " << alpha / 4;
  }
  ASSERT_NE(context().access_authority, nullptr);
  EXPECT_EQ(context().access_authority->rules().allowed.size(), 98u);
  EXPECT_EQ(context().access_authority->catalog().manifests.size(), 13u);
  ASSERT_NE(context().embedded_pages, nullptr);
  EXPECT_EQ(context().embedded_pages->list_embedded_pages().size(), 1u);
  ASSERT_TRUE(context().page_api_scripts);
  const platform::PageApiScripts& scripts = *context().page_api_scripts;
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_NE(scripts[0].find("PageShellApi"), std::string_view::npos);
  // Equal data pointers show that the script text is used in place and not copied.
  EXPECT_EQ(scripts[0].data(), platform::page_api_scripts()[0].data());  // in place
}

TEST(ShellContext, RemoteOriginsUseTheCompiledHosts) {
  // Indices 2, 3 and 6 depend on the order of the grants stored for this command.
  const auto& grants = context().access_authority->rules().allowed.at("plugin:event|listen");
  const std::string web(compiled_settings().web_host);
  EXPECT_EQ(std::get<platform::RemoteOrigin>(grants[2].origin).source(), "https://" + web + "/*");
  EXPECT_EQ(std::get<platform::RemoteOrigin>(grants[3].origin).source(),
            "https://www." + web + "/*");
  EXPECT_EQ(std::get<platform::RemoteOrigin>(grants[6].origin).source(),
            "https://" + std::string(compiled_settings().tunnel_host) + "/*");
  // A call from the "main" window and webview on a page under the compiled web host must be
  // admitted.
  auto admitted =
      testing::admit_page_call(*context().access_authority, "plugin:window|set_content_protected",
                               "main", "main", "https://" + web + "/dashboard");
  EXPECT_TRUE(admitted);
}

// A failed step ends the context thread with the unwrap report; no context
// comes back.
TEST(ShellContext, AFailedStepStopsTheContextThread) {
  // debug_form is the start of the error's debug text that the unwrap report must contain.
  struct Case {
    std::string name;
    ContextSettings settings;
    std::string debug_form;
  };
  ContextSettings bad_version = compiled_settings();
  // "0.1" has no patch part, so version parsing stops at the end of the input.
  bad_version.version = "0.1";
  ContextSettings bad_host = compiled_settings();
  // The space makes the remote pattern fail. Only the 'Error("' prefix is checked, so the exact
  // message is not fixed.
  bad_host.web_host = "a b";
  const std::vector<Case> cases = {
      {"version", bad_version,
       "Error(\"unexpected end of input while parsing patch version number\")"},
      {"remote pattern", bad_host, "Error(\""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // 8 << 20 is an 8 MiB stack for the build.
    auto thread = base::spawn_named_thread("context-test", 8 << 20, [&] {
      return build_shell_context(compiled_embedded_pages(), c.settings);
    });
    ASSERT_TRUE(thread);
    auto result = base::join_thread(std::move(*thread));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // No value comes back because the failed step ended the thread before a context was returned.
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(err.find("thread 'context-test'"), std::string::npos) << err;
    EXPECT_NE(err.find("called `Result::unwrap()` on an `Err` value: " + c.debug_form),
              std::string::npos)
        << c.name << ": " << err;
  }
}

}  // namespace
}  // namespace talvion::context
