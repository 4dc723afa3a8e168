// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talvion::base {

// Writes all of `data` to `fd`, again after an interrupted or partial
// write; false with errno set on failure.
bool write_all(int fd, std::span<const std::uint8_t> data);
bool write_all(int fd, std::string_view text);

}  // namespace talvion::base
