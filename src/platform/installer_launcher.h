// Starting an installer: the stand-in for the Windows shell's "open". A
// direct process spawn with an argument list, no shell in between. The
// launcher can be replaced (the test variant records instead of starting).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talvion::platform {

using InstallerLauncher = std::function<std::expected<void, std::string>(
    const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

// Starts `program` with `arguments` (not waiting for it) through the
// installed launcher; the error is the system's text.
std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments);

// Replaces the launcher; an empty function restores the spawning one.
void set_installer_launcher(InstallerLauncher launcher);

// The default launcher: posix_spawn of `program` with `arguments`. A bare
// program name is looked up in the absolute folders of PATH only, never in
// the working folder.
std::expected<void, std::string> spawn_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments);

}  // namespace talvion::platform
