/*
 * Answers the running executable's path by reading the /proc/self/exe link, and answers a fixed
 * major system version.
 */
#include "platform/system_info.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace talvion::platform {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The error is the system's message text.
  if (error) return std::unexpected(error.message());
  return path;
}

std::uint32_t os_major_version() { return 10; }

}  // namespace talvion::platform
