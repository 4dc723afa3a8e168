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

// Leaves the environment variable `name` out of the environment that
// installers are started with. For a variable the shell set for itself
// (not one it was given), which an installer, or a shell that it starts
// again, must not take for the user's own choice.
void keep_out_of_installer_environment(std::string name);

// The environment an installer is started with: this process's, as
// "NAME=value" entries, without the variables kept out above.
std::vector<std::string> installer_environment();

// The default launcher: posix_spawn of `program` with `arguments` and
// installer_environment(). A bare program name is looked up in the
// absolute folders of PATH only, never in the working folder.
std::expected<void, std::string> spawn_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments);

}  // namespace talvion::platform
