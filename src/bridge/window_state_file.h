// Loading and saving the window-state file. Saving goes through a temporary
// file in the same folder ("<file>.tmp.<pid>.<counter>", locked by its
// writer while it is open) that is renamed over the old one, so an
// interrupted save never leaves a shortened file behind; the temporary files
// that interrupted saves leave are removed at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/text_error.h"
#include "bridge/window_state_record.h"

namespace talvion::bridge {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

// How old an unlocked temporary file of a live process id must be before it
// counts as stale: a save holds its lock from just after the file's creation.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

// Removes the stale temporary files of folder/file_name: those whose lock no
// one holds, and whose writer process is gone or that are older than
// STALE_TEMPORARY_AGE. A live save's file is left alone. Failures are
// ignored: a file that cannot be removed now is tried again at a later start.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view file_name);

// The largest window-state file that is read: it holds one small record per
// remembered window. A larger one counts as unreadable (an empty table,
// replaced by the next save).
inline constexpr std::uint64_t MAX_WINDOW_STATE_FILE_SIZE = std::uint64_t{16} << 20;

// Reads and parses the whole file; a missing file is an error too, and so
// is anything but a regular file (a FIFO, a device) and a file past
// MAX_WINDOW_STATE_FILE_SIZE.
std::expected<WindowStateTable, base::TextError> load_window_state_file(
    const std::filesystem::path& path);

// Creates `folder` with its parents, then replaces folder/file_name with the
// table's text through a temporary file and a rename.
std::expected<void, base::TextError> save_window_state_file(const std::filesystem::path& folder,
                                                            std::string_view file_name,
                                                            const WindowStateTable& table);

}  // namespace talvion::bridge
