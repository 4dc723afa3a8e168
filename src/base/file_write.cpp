/*
 * Writes a whole buffer to a file descriptor by calling write until every byte is taken; the
 * string overload passes the text's bytes unchanged.
 */
#include "base/file_write.h"

#include <unistd.h>

#include <cerrno>

namespace talvion::base {

bool write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A call interrupted by a signal wrote nothing and is simply made again.
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view text) {
  return write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace talvion::base
