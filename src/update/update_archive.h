// Extracting a ZIP update package into its folder, with the archive
// library's failures as the update layer's ZIP error texts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "update/update_error.h"

namespace talvion::update {

// The permission bits an extracted file may keep from its entry (no set-id
// or sticky bits); the process's umask applies on top, as for every file.
inline constexpr mode_t PERMISSION_BITS = 0777;

// Extracts the archive into `folder`. Every entry name, as the archive
// library reads it, is checked before the first byte is written (see
// archive_entry.h), so a refused archive leaves the folder empty; no link is
// made or followed.
std::expected<void, UpdateError> extract_archive(std::span<const std::uint8_t> data,
                                                 const std::filesystem::path& folder);

}  // namespace talvion::update
