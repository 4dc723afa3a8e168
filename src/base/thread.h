// Named threads with a chosen stack size, whose fatal stop ends only the
// thread: join_thread then reports that the thread failed.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/try.h"

namespace talvion::base {

// An operating-system error: errno value, its kind and the system's text.
struct SystemError {
  int code = 0;
  std::string kind;     // e.g. "WouldBlock"
  std::string message;  // e.g. "Resource temporarily unavailable"

  // Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" }
  std::string debug_form() const;
};

// The SystemError for an errno value.
SystemError system_error_from_code(int code);

// The calling thread's name: what spawn_named_thread or
// set_current_thread_name gave it, "main" on the process's main thread,
// "<unnamed>" otherwise.
std::string current_thread_name();

// Names the calling thread (recorded for fatal-stop reports and given to the
// system, cut to 15 bytes).
void set_current_thread_name(std::string_view name);

namespace detail {

// Starts a thread that names itself and runs body; a fatal stop inside body
// ends only that thread.
std::expected<pthread_t, SystemError> start_named_thread(std::string name, std::size_t stack_size,
                                                         std::move_only_function<void()> body);

template <typename T>
struct ThreadResult {
  std::optional<T> value;
};

}  // namespace detail

// A running thread whose work gives a T. Joined at most once; a thread that
// is never joined is detached when its handle goes away.
template <typename T>
class NamedThread {
 public:
  NamedThread(pthread_t id, std::shared_ptr<detail::ThreadResult<T>> result)
      : id_(id), result_(std::move(result)) {}
  NamedThread(NamedThread&& other) noexcept : id_(other.id_), result_(std::move(other.result_)) {}
  NamedThread& operator=(NamedThread&& other) noexcept {
    if (this != &other) {
      release();
      id_ = other.id_;
      result_ = std::move(other.result_);
    }
    return *this;
  }
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread() { release(); }

  // Waits for the end of the thread, without a time limit.
  std::optional<T> join() && {
    if (!result_) return std::nullopt;
    pthread_join(id_, nullptr);
    auto result = std::move(result_);
    return std::move(result->value);
  }

 private:
  void release() {
    if (result_) pthread_detach(id_);
    result_.reset();
  }

  pthread_t id_{};
  std::shared_ptr<detail::ThreadResult<T>> result_;
};

// Starts `work` on a new thread called `name` with a stack of `stack_size`
// bytes, or gives the system's error when the thread cannot be made.
template <typename Work, typename T = std::invoke_result_t<Work&>>
std::expected<NamedThread<T>, SystemError> spawn_named_thread(std::string name,
                                                              std::size_t stack_size, Work work) {
  static_assert(!std::is_void_v<T>, "the work of a named thread gives a value");
  auto result = std::make_shared<detail::ThreadResult<T>>();
  const auto started = TRY(detail::start_named_thread(
      std::move(name), stack_size,
      [result, work = std::move(work)]() mutable { result->value.emplace(work()); }));
  return NamedThread<T>(started, std::move(result));
}

// The thread's result, or nullopt when the thread failed (it stopped).
template <typename T>
std::optional<T> join_thread(NamedThread<T> thread) {
  return std::move(thread).join();
}

}  // namespace talvion::base
