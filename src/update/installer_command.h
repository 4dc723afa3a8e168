// The installer that an update package holds or is, and the command line
// that starts it: the executable installer itself, or msiexec with the
// package, each with the install mode's switches and the program's own
// arguments quoted for the Windows command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_offer.h"

namespace talvion::update {

// What a downloaded update package is, decided by its first bytes: a ZIP
// archive that holds the installer, or the installer itself. Not the kind
// this program was packaged in (PackagingKind, update_checker.h), which only
// chooses the manifest entry: the package's own bytes decide how it starts.
enum class PackageFormat : std::uint8_t { ZipArchive, NsisExecutable, MsiPackage };

// An installer in place: NsisExecutable or MsiPackage (an archive is first
// unpacked to the installer it holds).
struct InstallerToStart {
  PackageFormat kind = PackageFormat::NsisExecutable;
  std::filesystem::path path;  // the installer file
};

// The file to start and its parameters, item by item; the parameters text
// is the items joined by one blank, with no quoting beyond their own.
struct InstallerCommand {
  std::string file;
  std::vector<std::string> arguments;

  std::string parameters() const;
};

// Quoting of one program argument for the executable installer's command
// line, after the rules by which Windows programs split theirs.
std::string quote_nsis_argument(std::string_view argument);
// Quoting of one program argument inside msiexec's LAUNCHAPPARGS property.
std::string quote_msi_property_argument(std::string_view argument);

// The command line for the installer; `system_root` is the value of
// SYSTEMROOT, if set.
InstallerCommand installer_command(const InstallerToStart& installer, const UpdateOffer& offer,
                                   const std::optional<std::string>& system_root);

}  // namespace talvion::update
