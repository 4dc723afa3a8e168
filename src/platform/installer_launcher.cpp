#include "platform/installer_launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>

extern char** environ;

namespace talvion::platform {

namespace {

std::mutex launcher_lock;
InstallerLauncher& launcher() {
  static InstallerLauncher current;
  return current;
}

}  // namespace

std::expected<void, std::string> spawn_installer(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) {
  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  std::vector<std::string> args = arguments;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn, not a shell: the arguments reach the program unchanged.
  int rc = posix_spawn(&child, program_text.c_str(), nullptr, nullptr, argv.data(), environ);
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
