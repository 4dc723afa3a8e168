/*
 * Holds the one process-wide backend behind a mutex. install replaces it, and installed_backend
 * returns a shared copy that outlives later installs.
 */
#include "platform/backend.h"

#include <mutex>

namespace talvion::platform {

namespace {
std::mutex backend_lock;
std::shared_ptr<Backend>& current_backend() {
  static std::shared_ptr<Backend> backend;
  return backend;
}
}  // namespace

void install_backend(std::shared_ptr<Backend> backend) {
  std::lock_guard guard(backend_lock);
  current_backend() = std::move(backend);
}

std::shared_ptr<Backend> installed_backend() {
  std::lock_guard guard(backend_lock);
  return current_backend();
}

}  // namespace talvion::platform
