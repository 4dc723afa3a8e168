// Reading the updater's configuration, the facility's set-up, endpoint
// replacement and building the checker.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_state.h"
#include "update/update_checker.h"
#include "update/updater_config.h"
#include "update/updater_plugin.h"
#include "url/url.h"

namespace talvion::update {
namespace {

using nlohmann::json;

// The configuration's fields in one line, or the reader's error.
std::string summary(const std::expected<UpdaterConfig, std::string>& config) {
  // The error passes through unchanged, so a case's expected text can be the reader's message
  // itself.
  if (!config) return config.error();
  std::string text = "endpoints=";
  for (const auto& e : config->endpoints) text += e + ",";
  // The install mode prints as its number: in the cases below, passive (the default) gives 2 and
  // quiet gives 1.
  text += " mode=" + std::to_string(static_cast<int>(config->windows.install_mode));
  text += " args=";
  for (const auto& a : config->windows.installer_args) text += a + ",";
  // The three dangerous flags print as digits in this order: insecure transport, invalid
  // certificates, invalid host names. So "100" means that only insecure transport is allowed.
  text += " flags=" + std::to_string(config->dangerous_insecure_transport_protocol) +
          std::to_string(config->dangerous_accept_invalid_certs) +
          std::to_string(config->dangerous_accept_invalid_hostnames);
  return text;
}

// Keys are read in camelCase or as kebab-case aliases. A field given both ways is a duplicate,
// named by its camelCase key, and this holds inside windows too.
TEST(CheckConfig, ReadsKeysAliasesAndRefusals) {
  // A section with only pubkey gives no endpoints, passive mode, no installer arguments and every
  // flag off.
  const char* defaults = "endpoints= mode=2 args= flags=000";
  struct Case {
    const char* name;
    json section;
    std::string expected;
  } cases[] = {
      {"the system's own", json::parse(R"({"endpoints":["https://d.example/downloads/latest.json"],
        "pubkey":"a2V5","windows":{"installMode":"passive"}})"),
       "endpoints=https://d.example/downloads/latest.json, mode=2 args= flags=000"},
      {"pubkey only", {{"pubkey", "k"}}, defaults},
      {"unlisted keys are skipped", {{"pubkey", "k"}, {"other", 5}}, defaults},
      {"no pubkey", {{"endpoints", json::array()}}, "missing field `pubkey`"},
      {"not an object", nullptr, "invalid type: null, expected an updater configuration"},
      {"pubkey not a text", {{"pubkey", 5}}, "invalid type: integer `5`, expected a string"},
      {"aliases", json::parse(R"({"pubkey":"k","dangerous-insecure-transport-protocol":true,
        "dangerous-accept-invalid-certs":true,"dangerous-accept-invalid-hostnames":true,
        "windows":{"installer-args":["/a"],"install-mode":"quiet"}})"),
       "endpoints= mode=1 args=/a, flags=111"},
      {"key and alias", json::parse(R"({"pubkey":"k","dangerousAcceptInvalidCerts":true,
        "dangerous-accept-invalid-certs":false})"),
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {"windows key and alias",
       json::parse(R"({"pubkey":"k","windows":{"installMode":"quiet","install-mode":"quiet"}})"),
       "duplicate field `installMode`"},
      {"windows null", {{"pubkey", "k"}, {"windows", nullptr}}, defaults},
      {"unknown install mode", json::parse(R"({"pubkey":"k","windows":{"installMode":"loud"}})"),
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {"flag not a boolean",
       {{"pubkey", "k"}, {"dangerousInsecureTransportProtocol", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {"endpoint not a URL",
       {{"pubkey", "k"}, {"endpoints", {"latest.json"}}},
       "invalid value: string \"latest.json\", expected relative URL without a base"},
      {"http endpoint",
       {{"pubkey", "k"}, {"endpoints", {"https://a.example/", "http://b.example/"}}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"http endpoint allowed",
       {{"pubkey", "k"},
        {"endpoints", {"http://b.example/m"}},
        {"dangerousInsecureTransportProtocol", true}},
       "endpoints=http://b.example/m, mode=2 args= flags=100"},
  };
  for (const auto& c : cases) {
    // The case name is attached to any failure inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(read_updater_config(c.section)), c.expected);
  }
}

// A null section leaves no "updater" entry in the plugin settings at all. The package name and
// version are fixed, so the settings read back can be compared.
std::shared_ptr<platform::AppState> app_with(const json* section) {
  auto state = std::make_shared<platform::AppState>();
  if (section != nullptr) state->context.config.plugin_settings["updater"] = *section;
  state->context.package.name = "Talvion";
  // The parsed version is dereferenced, so "0.1.0" must parse.
  state->context.package.version = *base::parse_version("0.1.0");
  return state;
}

TEST(CheckConfig, FacilitySetUpKeepsTheConfigurationOrFails) {
  platform::ShellPlugin plugin = make_updater_plugin();
  EXPECT_EQ(plugin.name, "updater");

  json bad = {{"endpoints", json::array()}};
  platform::ApplicationHandle failing(app_with(&bad));
  // A section without pubkey fails setup with the reader's own error, and no updater state is
  // kept.
  auto failed = plugin.setup(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "missing field `pubkey`");
  EXPECT_EQ(updater_state(failing), nullptr);

  platform::ApplicationHandle missing(app_with(nullptr));
  // An application with no updater section also fails setup.
  EXPECT_FALSE(plugin.setup(missing).has_value());

  json good = {{"pubkey", "k"}, {"endpoints", {"https://d.example/latest.json"}}};
  platform::ApplicationHandle handle(app_with(&good));
  ASSERT_TRUE(plugin.setup(handle).has_value());
  // After a successful setup the settings carry the configuration, the package's version and name,
  // and a pre-exit hook. No replacement endpoints are set yet.
  UpdateCheckerSettings settings = update_checker_settings(handle);
  EXPECT_EQ(settings.config.endpoints, std::vector<std::string>{"https://d.example/latest.json"});
  EXPECT_EQ(settings.config.pubkey, "k");
  EXPECT_EQ(settings.current_version.to_string(), "0.1.0");
  EXPECT_EQ(settings.app_name, "Talvion");
  EXPECT_FALSE(settings.endpoints.has_value());
  EXPECT_FALSE(settings.program_args.empty());
  EXPECT_TRUE(static_cast<bool>(settings.pre_exit_hook));
}

TEST(CheckConfig, EndpointReplacement) {
  struct Case {
    const char* address;
    bool insecure_allowed;
    std::string expected;  // the list after replacement, or the error
  } cases[] = {
      {"https://o.example/m.json", false, "https://o.example/m.json"},
      {"HTTPS://O.example/m.json", false, "https://o.example/m.json"},
      {"http://o.example/m.json", false,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"http://o.example/m.json", true, "http://o.example/m.json"},
      {"file:///m.json", false,
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    UpdateCheckerSettings settings;
    settings.config.endpoints = {"https://configured.example/latest.json"};
    settings.config.dangerous_insecure_transport_protocol = c.insecure_allowed;
    // The parsed address is dereferenced, so every case's address must parse.
    auto replaced = replace_update_endpoints(std::move(settings), {*url::parse_url(c.address)});
    if (!replaced) {
      EXPECT_EQ(replaced.error().display_text(), c.expected);
      continue;
    }
    ASSERT_TRUE(replaced->endpoints.has_value());
    EXPECT_EQ(*replaced->endpoints, std::vector<std::string>{c.expected});
    // The checker takes the replacement list, not the configured one, as its endpoints.
    auto checker = build_update_checker(std::move(*replaced));
    ASSERT_TRUE(checker.has_value());
    EXPECT_EQ(checker->endpoints, std::vector<std::string>{c.expected});
  }
}

// build_update_checker_for takes the executable path and uses its parent folder as the extract
// path. For example, /opt/talvion/talvion gives /opt/talvion.
TEST(CheckConfig, BuildingTheChecker) {
  auto settings_with = [](std::vector<std::string> endpoints) {
    UpdateCheckerSettings settings;
    settings.config.endpoints = std::move(endpoints);
    return settings;
  };
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::expected<std::filesystem::path, UpdateError> executable;
    // Both "/" and a bare name have no parent folder, so both give the extract-path error.
    std::string expected;  // the folder, or the error
  } cases[] = {
      {"configured list",
       {"https://a.example/"},
       std::filesystem::path("/opt/talvion/talvion"),
       "/opt/talvion"},
      {"empty list",
       {},
       std::filesystem::path("/opt/talvion/talvion"),
       "Updater does not have any endpoints set."},
      {"root has no folder",
       {"https://a.example/"},
       std::filesystem::path("/"),
       "Failed to determine updater package extract path."},
      {"bare name has no folder",
       {"https://a.example/"},
       std::filesystem::path("talvion"),
       "Failed to determine updater package extract path."},
      {"executable path unknown",
       {"https://a.example/"},
       std::unexpected(io_error_from_errno(ENOENT)),
       "No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure is compared through display_text. A failed executable lookup with ENOENT shows the
    // system's text followed by "(os error 2)".
    auto checker = build_update_checker_for(settings_with(c.endpoints), c.executable);
    EXPECT_EQ(checker ? checker->extract_path.string() : checker.error().display_text(),
              c.expected);
  }
  // The real one: the test program's own folder.
  auto real = build_update_checker(settings_with({"https://a.example/"}));
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(real->extract_path));
  // The expected arch is x86_64, so this check expects an x86_64 build.
  EXPECT_EQ(real->arch, "x86_64");
}

}  // namespace
}  // namespace talvion::update
