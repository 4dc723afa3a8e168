#include "platform/gtk/end_watch.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace talvion::platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// What the signal handlers and the loop tell the watch's thread, through a
// pipe: a few bytes, written at once.
enum class Note : unsigned char { Signal, Display, DisplayLost };
struct Message {
  Note note;
  int value;
};

int notes_in = -1;   // the pipe's write end: the handlers', the loop's
int notes_out = -1;  // its read end: the watch's thread's
void (*on_signalled)() = nullptr;

// Handed to the thread with a Display note.
std::mutex display_lock;
std::string display_lost_text;
int display_lost_status = 1;
void (*on_display_lost)() = nullptr;

// Async-signal-safe: a write(2) of a message, errno kept. A full pipe (it
// would take thousands of notes no one reads) drops the note.
void send_note(Note note, int value) {
  const int saved = errno;
  const Message message{note, value};
  ssize_t written = 0;
  do {
    written = write(notes_in, &message, sizeof message);
  } while (written < 0 && errno == EINTR);
  errno = saved;
}

void on_end_signal(int signal) { send_note(Note::Signal, signal); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal);
  }
}

gboolean run_signalled(gpointer) {
  on_signalled();
  return G_SOURCE_REMOVE;
}

gboolean run_display_lost(gpointer) {
  on_display_lost();
  return G_SOURCE_REMOVE;
}

// Ahead of the loop's other work, as the end signals always were.
void post_to_loop(GSourceFunc function) {
  g_idle_add_full(G_PRIORITY_HIGH, function, nullptr, nullptr);
}

// The watch's thread: it hands each request to the loop and, once one has
// come, ends the process when the loop has not within the bound.
class Watch {
 public:
  [[noreturn]] void run() {
    for (;;) {
      pollfd polled[2] = {{notes_out, POLLIN, 0}, {display_, 0, 0}};
      int timeout = -1;
      if (armed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due_ - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(0, left + 1));
      }
      const int ready = poll(polled, display_ >= 0 ? 2 : 1, timeout);
      if (ready > 0 && (polled[0].revents & POLLIN) != 0) read_notes();
      if (ready > 0 && display_ >= 0 && polled[1].revents != 0) {
        // A closed descriptor is no connection's end: the watch of it stops.
        const bool hung_up = (polled[1].revents & (POLLHUP | POLLERR)) != 0;
        display_ = -1;
        if (hung_up) {
          post_to_loop(&run_display_lost);
          display_lost();
        }
      }
      if (armed_ && Clock::now() >= due_) {
        const std::string line = end_bound_line(cause_) + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        _exit(status_);
      }
    }
  }

 private:
  void read_notes() {
    Message message{};
    while (read(notes_out, &message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
      switch (message.note) {
        case Note::Signal:
          post_to_loop(&run_signalled);
          arm(0, signal_name(message.value));
          break;
        case Note::Display:
          display_ = message.value;
          break;
        case Note::DisplayLost:
          display_lost();
          break;
      }
    }
  }

  void display_lost() {
    std::lock_guard guard(display_lock);
    arm(display_lost_status, display_lost_text);
  }

  // The first request starts the bound; a later one with a higher status
  // (the display's loss after a signal) gives its status and cause.
  void arm(int status, std::string cause) {
    if (!armed_) {
      armed_ = true;
      due_ = Clock::now() + std::chrono::milliseconds(END_REQUEST_BOUND_MS);
    } else if (status <= status_) {
      return;
    }
    status_ = status;
    cause_ = std::move(cause);
  }

  int display_ = -1;
  bool armed_ = false;
  Clock::time_point due_{};
  int status_ = 0;
  std::string cause_;
};

}  // namespace

void start_end_watch(const int* signals, int count, void (*signalled)()) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notes_out = ends[0];
  notes_in = ends[1];
  on_signalled = signalled;
  // The thread lives as long as the process; it owns nothing that the
  // process's end destroys.
  std::thread([] { Watch().run(); }).detach();
  struct sigaction action {};
  action.sa_handler = &on_end_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < count; ++i) sigaction(signals[i], &action, nullptr);
}

void watch_display_socket(int socket, std::string lost_text, int lost_status, void (*lost)()) {
  if (notes_in < 0 || socket < 0) return;
  {
    std::lock_guard guard(display_lock);
    display_lost_text = std::move(lost_text);
    display_lost_status = lost_status;
    on_display_lost = lost;
  }
  send_note(Note::Display, socket);
}

void arm_display_bound() {
  if (notes_in >= 0) send_note(Note::DisplayLost, 0);
}

std::string end_bound_line(const std::string& cause) {
  return "ending without the exit steps, which did not finish within " +
         std::to_string(END_REQUEST_BOUND_MS / 1000) + " s: " + cause;
}

}  // namespace talvion::platform::gtk
