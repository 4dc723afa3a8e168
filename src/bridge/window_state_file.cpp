#include "bridge/window_state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_write.h"
#include "bridge/window_state_text.h"

namespace talvion::bridge {
namespace {

base::TextError io_error(std::string_view what, const std::filesystem::path& path, int err) {
  return base::TextError{std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

// The temporary files of a save are named "<file>.tmp.<pid>.<counter>".
std::string temporary_prefix(std::string_view file_name) {
  return std::string(file_name) + ".tmp.";
}

// The writer's process id when `name` is the name of one of file_name's
// temporary files, else none.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view file_name) {
  const std::string prefix = temporary_prefix(file_name);
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string_view pid_text = name.substr(0, dot);
  const std::string_view counter_text = name.substr(dot + 1);
  pid_t pid = 0;
  auto [pid_end, pid_error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (pid_error != std::errc() || pid_end != pid_text.data() + pid_text.size() || pid <= 0) {
    return std::nullopt;
  }
  if (counter_text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return pid;
}

// Opens a new temporary file beside the target and locks it for as long as
// it is open. O_EXCL with a name made of the process id and a counter: no
// other writer can be handed the same file. The lock tells a later start
// that the file still has a live writer.
int open_temporary(const std::filesystem::path& folder, std::string_view file_name,
                   std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder / (temporary_prefix(file_name) + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0) {
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporary file at `path`, written by process `writer`, when
// it is stale: no one holds its lock, and its writer is gone or it is older
// than STALE_TEMPORARY_AGE. A live writer holds the lock from just after
// the file's creation until it has renamed the file; the age covers that
// first instant, and a writer whose process id names another live process
// now (or one in another process-id namespace).
void remove_if_stale(const std::filesystem::path& path, pid_t writer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Still the file of that name (it was not renamed into place meanwhile),
  // and a plain file.
  const bool same = unlocked && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                    S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino;
  if (same) {
    const bool writer_gone = ::kill(writer, 0) != 0 && errno == ESRCH;
    const bool old = std::time(nullptr) - opened.st_mtime >= STALE_TEMPORARY_AGE.count();
    if (writer_gone || old) ::unlink(path.c_str());
  }
  ::close(fd);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view file_name) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (auto writer = temporary_writer(name, file_name)) remove_if_stale(entry.path(), *writer);
  }
}

std::expected<WindowStateTable, base::TextError> load_window_state_file(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO put in the file's place must not wait for a
  // writer that never comes. Only a regular file is read, and only up to
  // the bound; a device such as /dev/zero would never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io_error("cannot open", path, errno));
  const auto fail = [fd](base::TextError error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  const auto too_large = [&] {
    return fail(base::TextError{path.string() + " is larger than " +
                                std::to_string(MAX_WINDOW_STATE_FILE_SIZE) + " bytes"});
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(io_error("cannot read", path, errno));
  if (!S_ISREG(status.st_mode)) {
    return fail(base::TextError{path.string() + " is not a regular file"});
  }
  if (static_cast<std::uint64_t>(status.st_size) > MAX_WINDOW_STATE_FILE_SIZE) return too_large();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(io_error("cannot read", path, errno));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error("cannot read", path, errno));
    }
    // The file may have grown since it was measured.
    if (static_cast<std::size_t>(n) > MAX_WINDOW_STATE_FILE_SIZE - text.size()) return too_large();
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return read_window_state_text(text);
}

std::expected<void, base::TextError> save_window_state_file(const std::filesystem::path& folder,
                                                            std::string_view file_name,
                                                            const WindowStateTable& table) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        base::TextError{"cannot create " + folder.string() + ": " + ec.message()});
  }
  const std::string text = write_window_state_text(table);
  const std::filesystem::path target = folder / std::string(file_name);

  std::filesystem::path temporary;
  const int fd = open_temporary(folder, file_name, temporary);
  if (fd < 0) return std::unexpected(io_error("cannot create a file in", folder, errno));
  // The new text must be on disk before the rename makes it the file;
  // otherwise a crash could leave an empty file under the old name. The file
  // stays open, and so locked, until it has been renamed: a start that
  // meanwhile looks for stale temporary files sees a live writer.
  if (!base::write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    return std::unexpected(io_error("cannot write", temporary, err));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    return std::unexpected(io_error("cannot replace", target, err));
  }
  // The text is on disk already (fsync), so closing cannot lose it.
  ::close(fd);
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
