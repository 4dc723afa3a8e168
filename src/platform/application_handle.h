// ApplicationHandle: a shared, reference-counted handle to the running
// application, usable from any thread. Copying it is cloning it. The header
// stands low among the platform's headers, so that the plugin and command
// types can hold a handle; its source sits on AppState (app_state.h), which
// holds the plugins, and so above every plugin type.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/semver.h"
#include "platform/app_context.h"

namespace talvion::platform {

class AppState;  // the running application's shared state (app_state.h)
class ShellWindow;

class ApplicationHandle {
 public:
  explicit ApplicationHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  const ShellConfig& config() const;
  const PackageDescription& package() const;

  // A plugin's state, stored by its set-up step under the plugin's name.
  // Gives null when nothing of type T is stored under `name`.
  template <class T>
  std::shared_ptr<T> plugin_state(std::string_view name) const {
    const std::any slot = find_plugin_state(name);
    const auto* typed = std::any_cast<std::shared_ptr<T>>(&slot);
    return typed == nullptr ? nullptr : *typed;
  }
  // Stores (or replaces) a plugin's state. Thread-safe.
  template <class T>
  void set_plugin_state(std::string name, std::shared_ptr<T> state) const {
    store_plugin_state(std::move(name), std::any(std::move(state)));
  }

  AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }

  friend bool operator==(const ApplicationHandle& a, const ApplicationHandle& b) {
    return a.state_ == b.state_;
  }

 private:
  std::any find_plugin_state(std::string_view name) const;
  void store_plugin_state(std::string name, std::any state) const;

  std::shared_ptr<AppState> state_;
};

const base::SemVer& package_version(const ApplicationHandle& handle);

// The live window whose page view bears `label`, as a new handle, or none.
std::optional<ShellWindow> find_window_by_label(const ApplicationHandle& handle,
                                                std::string_view label);
// The open windows (built and not destroyed), keyed by label.
std::map<std::string, ShellWindow, std::less<>> open_windows_by_label(
    const ApplicationHandle& handle);

// The clean-up before the process ends outside the event loop (an update
// that starts its installer): releases what the platform holds for the
// application, its windows and page views, asks the event loop to hide
// each window, and hands the notifications accepted so far to the
// notification service (waiting at most NOTIFICATION_FLUSH_BOUND). Does not
// wait for the event loop. Any thread.
void prepare_application_exit(const ApplicationHandle& handle);

}  // namespace talvion::platform
