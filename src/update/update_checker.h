// The update check: the settings taken from the updater facility, the
// one-address replacement of the endpoint list, the checker, and the check
// that asks the manifest addresses in order whether a newer version is offered.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.h"
#include "platform/application_handle.h"
#include "update/update_error.h"
#include "update/update_offer.h"
#include "update/updater_config.h"
#include "url/url.h"

namespace talvion::update {

// How this running program itself was packaged: the installer kinds that the
// packaging step can write into the marker, read at run time. It only names
// the manifest entry and the addresses asked for ("bundle_type"). What a
// downloaded update package holds is decided by its own bytes instead
// (PackageFormat, installer_command.h): an NSIS-packaged program may be
// offered an MSI package, and Linux kinds have no installer to start.
enum class PackagingKind : std::uint8_t { Deb, Rpm, AppImage, Msi, Nsis };

// The kind named by a 27-byte marker text (the fixed prefix, then "DEB",
// "RPM", "APP", "MSI" or "NSS"); none for anything else.
std::optional<PackagingKind> packaging_kind_from_marker(std::string_view marker);
// This program's kind, read from its marker at run time.
std::optional<PackagingKind> packaging_kind();
// "deb", "rpm", "appimage", "msi", "nsis"; "unknown" for none.
std::string_view installer_name(std::optional<PackagingKind> kind);
// "<target>-<arch>-<installer>" (only with a kind), then "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<PackagingKind> kind);

// A copy of the updater's settings for one check.
struct UpdateCheckerSettings {
  UpdaterConfig config;
  // The list put in place by replace_update_endpoints; none: the configured one.
  std::optional<std::vector<std::string>> endpoints;
  base::SemVer current_version;
  std::string app_name;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the program's own path first
  std::function<void()> pre_exit_hook;
};

// Built from the settings for one check.
struct UpdateChecker {
  UpdateCheckerSettings settings;
  std::vector<std::string> endpoints;  // never empty
  std::string arch = "x86_64";
  std::filesystem::path extract_path;  // the running executable's folder
  std::optional<PackagingKind> packaging = packaging_kind();
};

// The facility's settings with the running version, application name,
// program arguments and the pre-exit hook. The updater facility must have
// been set up on this application (a programming error otherwise).
UpdateCheckerSettings update_checker_settings(const platform::ApplicationHandle& handle);

// The settings with `endpoints` as the whole endpoint list, or the
// insecure-endpoint error when one of them is not https (unless the
// configuration allows it).
std::expected<UpdateCheckerSettings, UpdateError> replace_update_endpoints(
    UpdateCheckerSettings settings, const std::vector<url::Url>& endpoints);

// Fails on an empty endpoint list, or when the running executable's folder
// cannot be found.
std::expected<UpdateChecker, UpdateError> build_update_checker(UpdateCheckerSettings settings);
// The same with the executable's path given (for tests of the failures).
std::expected<UpdateChecker, UpdateError> build_update_checker_for(
    UpdateCheckerSettings settings,
    const std::expected<std::filesystem::path, UpdateError>& executable);

// No newer version (nullopt), an offer, or the failure. Blocking: it runs
// on the update task's worker thread.
std::expected<std::optional<UpdateOffer>, UpdateError> check_for_update(
    const UpdateChecker& checker);

// The running version's text with control bytes, DEL, "+" and bytes from
// 0x80 up percent-encoded, as it goes into manifest addresses.
std::string encode_version_for_url(std::string_view version);

}  // namespace talvion::update
