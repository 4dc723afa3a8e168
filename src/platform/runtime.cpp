#include "platform/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace talvion::platform {

namespace {

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Made on first use (a function-local static is initialised once, also
// under concurrent first calls) and never destroyed: detached tasks may still
// run while the process ends.
asio::thread_pool& pool() {
  static asio::thread_pool* instance = new asio::thread_pool(worker_count());
  return *instance;
}

}  // namespace

bool JoinHandle::finished() const {
  return !done_.valid() || done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

JoinHandle spawn_background_task(std::move_only_function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  JoinHandle handle(done->get_future().share());
  asio::post(pool(),
             [task = std::make_shared<std::move_only_function<void()>>(std::move(task)), done]() {
               try {
                 (*task)();
               } catch (const std::exception& e) {
                 std::fprintf(stderr, "background task failed: %s\n", e.what());
               } catch (...) {
                 std::fprintf(stderr, "background task failed\n");
               }
               done->set_value();
             });
  return handle;
}

}  // namespace talvion::platform
