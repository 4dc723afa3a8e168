/*
 * Runs work on named POSIX threads and turns errno values into SystemError records.
 * start_named_thread sets a stack size no smaller than the system minimum and hands a heap Start
 * record to pthread_create. run_named_thread takes that record over, names the thread, marks it as
 * one that stops alone and runs the body; it catches ThreadStop so that only this thread ends.
 * Names are kept in thread-local storage that current_thread_name reads, and
 * set_current_thread_name also gives the system a shortened copy.
 */
#include "base/thread.h"

#include <unistd.h>

#include <limits.h>
#include <cerrno>
#include <cstring>

#include "base/thread_stop.h"

namespace talvion::base {
namespace {

// Meaningful only once t_named is set; current_thread_name checks the flag, not whether the text
// is empty.
thread_local std::string t_name;
thread_local bool t_named = false;
// Only run_named_thread sets this, so threads made any other way report false from
// current_thread_stops_alone.
thread_local bool t_stops_alone = false;

// The kind of an errno value, in the words of the io error kinds.
const char* error_kind(int code) {
  switch (code) {
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ENOENT:
      return "NotFound";
    case EINTR:
      return "Interrupted";
    case E2BIG:
      return "ArgumentListTooLong";
    case EAGAIN:
      return "WouldBlock";
    case ENOMEM:
      return "OutOfMemory";
    case EBUSY:
      return "ResourceBusy";
    case EEXIST:
      return "AlreadyExists";
    case EXDEV:
      return "CrossesDevices";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case EINVAL:
      return "InvalidInput";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EFBIG:
      return "FileTooLarge";
    case ENOSPC:
      return "StorageFull";
    case ESPIPE:
      return "NotSeekable";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EMLINK:
      return "TooManyLinks";
    case EPIPE:
      return "BrokenPipe";
    case EDEADLK:
      return "Deadlock";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ENOSYS:
      return "Unsupported";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case ELOOP:
      return "FilesystemLoop";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ECONNRESET:
      return "ConnectionReset";
    case ENOTCONN:
      return "NotConnected";
    case ETIMEDOUT:
      return "TimedOut";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    default:
      return "Uncategorized";
  }
}

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

extern "C" void* run_named_thread(void* arg) {
  // Takes over the record that start_named_thread released; it is freed when this function
  // returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  // Set before body runs, so current_thread_stops_alone is true for all of body.
  t_stops_alone = true;
  try {
    start->body();
  } catch (const detail::ThreadStop&) {
    // The stop report is written; the thread's result stays empty.
  }
  return nullptr;
}

}  // namespace

std::string SystemError::debug_form() const {
  std::string quoted;
  for (char c : message) {
    // A quote or backslash gets a backslash in front so the message stays inside its quoted field:
    // a"b becomes a\"b.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Os { code: " + std::to_string(code) + ", kind: " + kind + ", message: \"" + quoted +
         "\" }";
}

SystemError system_error_from_code(int code) {
  char buffer[256];
  // The GNU strerror_r gives a pointer to the text, not always into buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // The message string copies the text here, before buffer goes out of scope.
  return SystemError{code, error_kind(code), text};
}

std::string current_thread_name() {
  if (t_named) return t_name;
  // The thread id equals the process id only on the process's main thread.
  if (gettid() == getpid()) return "main";
  return "<unnamed>";
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  t_named = true;
  // The system keeps 15 bytes; cut there, not inside a UTF-8 sequence.
  std::string short_name(name.substr(0, name.find('\0')));
  if (short_name.size() > 15) {
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(short_name[cut]) & 0xC0) == 0x80) --cut;
    short_name.resize(cut);
  }
  pthread_setname_np(pthread_self(), short_name.c_str());
}

namespace detail {

bool current_thread_stops_alone() { return t_stops_alone; }

std::expected<pthread_t, SystemError> start_named_thread(std::string name, std::size_t stack_size,
                                                         std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(system_error_from_code(rc));
  // Below the system's minimum a stack cannot be made at all; take the minimum.
  const long min_stack = sysconf(_SC_THREAD_STACK_MIN);
  if (min_stack > 0 && stack_size < static_cast<std::size_t>(min_stack)) {
    stack_size = static_cast<std::size_t>(min_stack);
  }
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(system_error_from_code(rc));
  }
  // Made only after the attributes are set, so the early returns above have nothing to free.
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t id{};
  const int rc = pthread_create(&id, &attr, run_named_thread, start.get());
  // Destroyed in both outcomes; destroying the attributes does not affect a thread already
  // created.
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error_from_code(rc));
  // Released only on success; if creation failed, no thread will free the record, so the
  // unique_ptr does.
  start.release();  // the thread owns it now
  return id;
}

}  // namespace detail
}  // namespace talvion::base
