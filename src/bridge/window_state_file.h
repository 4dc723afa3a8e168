// Loading and saving the window-state file. Saving goes through a temporary
// file in the same folder that is renamed over the old one, so an
// interrupted save never leaves a shortened file behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "bridge/window_state_error.h"
#include "bridge/window_state_record.h"

namespace talvion::bridge {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

// Reads and parses the whole file; a missing file is an error too.
std::expected<WindowStateTable, WindowStateError> load_window_state_file(
    const std::filesystem::path& path);

// Creates `folder` with its parents, then replaces folder/file_name with the
// table's text through a temporary file and a rename.
std::expected<void, WindowStateError> save_window_state_file(const std::filesystem::path& folder,
                                                             std::string_view file_name,
                                                             const WindowStateTable& table);

}  // namespace talvion::bridge
