// The application's record of one window: its label, its native part (loop
// thread only) and the state kept beside it. Internal to the platform.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace talvion::platform {

class AppState;

class WindowCore {
 public:
  enum class Stage { Pending, Open, Destroyed };

  WindowCore(std::weak_ptr<AppState> app, std::string label, NativeWindowId id)
      : app(std::move(app)), label(std::move(label)), id(id) {}

  const std::weak_ptr<AppState> app;
  const std::string label;
  const NativeWindowId id;

  std::atomic<Stage> stage{Stage::Pending};
  std::atomic<bool> content_protected{false};
  // Loop thread only.
  std::unique_ptr<NativeWindow> native;
};

}  // namespace talvion::platform
