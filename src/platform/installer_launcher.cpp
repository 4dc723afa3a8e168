/*
 * Starts an installer either through a replaceable launcher function or, by default, with
 * posix_spawn and a filtered copy of this process's environment. The launcher and the list of
 * variable names to keep out are shared process-wide, both guarded by launcher_lock.
 * start_installer copies the launcher under the lock and calls it after releasing the lock.
 */
#include "platform/installer_launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace talvion::platform {

namespace {

std::mutex launcher_lock;
// An empty function here means start_installer falls back to spawn_installer.
InstallerLauncher& launcher() {
  static InstallerLauncher current;
  return current;
}

// Guarded by launcher_lock.
std::vector<std::string>& kept_out_names() {
  static std::vector<std::string> names;
  return names;
}

bool is_executable_file(const std::string& path) {
  // Needs a regular file that this process may execute, so a folder with its execute bit set does
  // not count.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The program a bare name (one without "/") stands for: the first
// executable file of that name in an absolute folder of PATH. Empty and
// relative entries of PATH, which would mean the working folder, are
// skipped, so a file planted where the shell was started is never run.
std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    // Example: PATH "/usr/bin::bin:/opt/x/" tries "/usr/bin/name", skips "" and "bin", then tries
    // "/opt/x/name" with no doubled slash.
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (folder.starts_with('/')) {
      std::string candidate(folder);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    // The last entry has no colon after it, so it is checked before the search ends.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void keep_out_of_installer_environment(std::string name) {
  std::lock_guard guard(launcher_lock);
  kept_out_names().push_back(std::move(name));
}

std::vector<std::string> installer_environment() {
  std::vector<std::string> names;
  {
    std::lock_guard guard(launcher_lock);
    // A copy is taken so that the scan of environ runs without holding the lock.
    names = kept_out_names();
  }
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // An entry without '=' counts as a name in its whole.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) entries.emplace_back(text);
  }
  return entries;
}

std::expected<void, std::string> spawn_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) {
  std::string program_text = program.string();
  std::string file = program_text;
  // A name holding '/' is used as it stands, whether relative or absolute.
  if (program_text.find('/') == std::string::npos) {
    auto found = find_on_path(program_text);
    if (!found) return std::unexpected(std::string(std::strerror(ENOENT)));
    file = std::move(*found);
  }
  std::vector<char*> argv;
  // argv[0] is the name as given, not the resolved file.
  argv.push_back(program_text.data());
  // The strings are copied because posix_spawn takes non-const char*, and argv points into them
  // until the call returns.
  std::vector<std::string> args = arguments;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = installer_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn, not a shell: the arguments reach the program unchanged.
  int rc = posix_spawn(&child, file.c_str(), nullptr, nullptr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return {};
}

std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) {
  InstallerLauncher current;
  {
    std::lock_guard guard(launcher_lock);
    current = launcher();
  }
  if (!current) return spawn_installer(program, arguments);
  return current(program, arguments);
}

void set_installer_launcher(InstallerLauncher replacement) {
  std::lock_guard guard(launcher_lock);
  launcher() = std::move(replacement);
}

}  // namespace talvion::platform
