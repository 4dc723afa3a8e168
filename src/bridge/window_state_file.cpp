#include "bridge/window_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "bridge/window_state_text.h"

namespace talvion::bridge {
namespace {

WindowStateError io_error(std::string_view what, const std::filesystem::path& path, int err) {
  return WindowStateError{std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

// Writes all of `text` to `fd`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens a new temporary file beside the target. O_EXCL with a name made of
// the process id and a counter: no other writer can be handed the same file.
int open_temporary(const std::filesystem::path& folder, std::string_view file_name,
                   std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder / (std::string(file_name) + ".tmp." + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::expected<WindowStateTable, WindowStateError> load_window_state_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error("cannot open", path, errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(io_error("cannot read", path, err));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read_window_state_text(text);
}

std::expected<void, WindowStateError> save_window_state_file(const std::filesystem::path& folder,
                                                             std::string_view file_name,
                                                             const WindowStateTable& table) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        WindowStateError{"cannot create " + folder.string() + ": " + ec.message()});
  }
  const std::string text = write_window_state_text(table);
  const std::filesystem::path target = folder / std::string(file_name);

  std::filesystem::path temporary;
  const int fd = open_temporary(folder, file_name, temporary);
  if (fd < 0) return std::unexpected(io_error("cannot create a file in", folder, errno));
  // The new text must be on disk before the rename makes it the file;
  // otherwise a crash could leave an empty file under the old name.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int err = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("cannot write", temporary, err));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error("cannot replace", target, err));
  }
  // Make the rename itself durable; a failure here leaves a complete file
  // in place either way.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace talvion::bridge
