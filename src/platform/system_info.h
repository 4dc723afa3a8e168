// Facts about the running system and program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace talvion::platform {

// The running program's executable (from /proc/self/exe), or the system's
// error text.
std::expected<std::filesystem::path, std::string> executable_path();

// The major version of the system in the numbering of the product's target
// system. Linux has no such number; the stand-in answers 10, the generation
// of the target system that the product supports.
std::uint32_t os_major_version();

}  // namespace talvion::platform
