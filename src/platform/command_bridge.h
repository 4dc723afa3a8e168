// The command bridge: every page call is decided by the access authority
// first; admitted calls go to a core command or to a plugin's handler, and
// every call gets exactly one answer. Internal to the platform.
#pragma once

#include <memory>
#include <mutex>

#include "platform/app_state.h"
#include "platform/backend.h"
#include "platform/command.h"

namespace talvion::platform {

// Carries one answer back to the calling page, on the event loop.
class ReplySink {
 public:
  ReplySink(std::shared_ptr<Backend> backend,
            std::move_only_function<void(bool ok, JsonValue value)> reply);
  // The first delivery counts; later ones are ignored. Any thread.
  void deliver(bool ok, JsonValue value);

 private:
  std::shared_ptr<Backend> backend_;
  std::mutex lock_;
  std::move_only_function<void(bool, JsonValue)> reply_;
};

// Handles one page message from the window `core` (on the loop thread).
void dispatch_page_message(const std::shared_ptr<AppState>& state, const WindowCore& core,
                           PageMessage message);

}  // namespace talvion::platform
