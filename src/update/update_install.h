// Installing a verified update package: its format, the new folder in the
// temporary directory, the installer file or the unpacked archive, and the
// start of the installer that ends the process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "update/installer_command.h"
#include "update/update_download.h"
#include "update/update_error.h"
#include "update/update_offer.h"

namespace talvion::update {

// "invalid updater binary format" when the content is of no known kind.
std::expected<PackageFormat, UpdateError> detect_installer_kind(std::span<const std::uint8_t> data);

// A new folder <app>-<version>-updater-<6 random alphanumerics> in `parent`
// (the user's temporary directory when not given); never an existing one.
std::expected<std::filesystem::path, UpdateError> make_update_folder(
    const UpdateOffer& offer, const std::optional<std::filesystem::path>& parent = std::nullopt);

// Writes the package as <app>-<version>-installer<extension> into a new
// update folder; a partly written file is removed again.
std::expected<std::filesystem::path, UpdateError> write_installer_file(
    const UpdateOffer& offer, std::span<const std::uint8_t> data, std::string_view extension,
    const std::optional<std::filesystem::path>& parent = std::nullopt);

// Extracts the ZIP archive into a new update folder (refusing entries that
// would land outside it) and picks the first top-level "exe" or "msi" entry.
// The folder of an archive refused before anything is written is removed;
// one whose installer is not found keeps the extracted files.
std::expected<InstallerToStart, UpdateError> unpack_installer_archive(
    const UpdateOffer& offer, std::span<const std::uint8_t> data,
    const std::optional<std::filesystem::path>& parent = std::nullopt);

// Puts the installer in place, runs the offer's pre-exit hook, starts the
// installer and ends the process with status 0: it returns only with an
// error.
std::expected<void, UpdateError> install_update(const UpdateOffer& offer,
                                                std::span<const std::uint8_t> data);

// Downloads and verifies the package, then installs it; returns only with an
// error.
std::expected<void, UpdateError> fetch_and_install_update(const UpdateOffer& offer,
                                                          const OnChunk& on_chunk,
                                                          const OnFinished& on_finished);

}  // namespace talvion::update
