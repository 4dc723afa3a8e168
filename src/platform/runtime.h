// The process-wide async run time: one thread pool, made on first use (safe
// against concurrent first use), for background tasks and asynchronous
// commands.
#pragma once

#include <functional>
#include <future>

namespace talvion::platform {

// The handle of one background task. Dropping it detaches the task; nobody
// has to wait for it.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_future<void> done) : done_(std::move(done)) {}

  // Waits until the task has ended.
  void join() const {
    if (done_.valid()) done_.wait();
  }
  bool finished() const;

 private:
  std::shared_future<void> done_;
};

// Runs `task` on a worker thread of the run time. An exception that leaves
// the task is written to standard error.
JoinHandle spawn_background_task(std::move_only_function<void()> task);

}  // namespace talvion::platform
