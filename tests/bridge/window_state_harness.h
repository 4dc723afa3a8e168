// Test support for the window-state facility and the window-event listener:
// the shell's registrations on a headless application, a private config
// folder, and the focus window opened from a thread other than the loop's,
// as the run time's worker does when the page asks for it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "../platform/headless_app.h"
#include "bridge/window_event_listener.h"
#include "bridge/window_state_facility.h"
#include "bridge/window_state_plugin.h"
#include "support/scoped_env.h"

namespace talvion::bridge::testing {

using platform::testing::HeadlessApp;

// $XDG_CONFIG_HOME points into a fresh folder for each test; the state file
// lives in <root>/<identifier>/.window-state.json.
class StateFolder {
 public:
  StateFolder()
      : root_(std::filesystem::temp_directory_path() /
              ("ws-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        config_home_("XDG_CONFIG_HOME", root_.string()) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~StateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path file() const {
    return root_ / "example.talvion.test" / ".window-state.json";
  }

  void write(std::string_view text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  bool exists() const { return std::filesystem::exists(file()); }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
  ::talvion::testing::ScopedEnv config_home_;
};

// What the shell registers: the facility with mask 3 and "main" denied, then
// the listener.
inline platform::ApplicationBuilder shell_builder() {
  auto builder = platform::new_application_builder();
  platform::add_plugin(builder,
                       make_window_state_plugin(WINDOW_STATE_MASK_SIZE_POSITION,
                                                {std::string(MAIN_WINDOW_LABEL)}, std::nullopt));
  platform::add_window_event_hook(builder, on_shell_window_event);
  return builder;
}

inline platform::ShellContext shell_context(std::vector<std::string> allowed_keys = {}) {
  return platform::testing::make_context(allowed_keys);
}

// Builds a window at the requested content size (logical pixels, scale 1 on
// the headless backend) from the calling thread.
inline std::optional<platform::ShellWindow> open_sized(const platform::ApplicationHandle& app,
                                                       std::string label, double width,
                                                       double height) {
  auto settings = platform::new_window_settings(
      app, std::move(label), platform::testing::address("https://app.test.example/focus"));
  settings.content_size = {width, height};
  auto built = platform::build_window(std::move(settings));
  if (!built) return std::nullopt;
  return *built;
}

// Starts the application as the shell registers it and opens the focus
// window at 360 x 640; false when the window cannot be built.
inline bool start_with_focus(HeadlessApp& app) {
  app.start(shell_builder(), shell_context());
  if (!open_sized(app.app(), "focus", 360, 640)) return false;
  app.backend().sync();
  return true;
}

inline std::shared_ptr<WindowStateFacility> facility_of(const platform::ApplicationHandle& app) {
  return app.plugin_state<WindowStateFacility>(WINDOW_STATE_PLUGIN_NAME);
}

inline std::string record_text(std::string_view label, const SavedWindowState& r) {
  auto flag = [](bool v) { return v ? "true" : "false"; };
  return "{\n  \"" + std::string(label) + "\": {\n    \"width\": " + std::to_string(r.width) +
         ",\n    \"height\": " + std::to_string(r.height) + ",\n    \"x\": " + std::to_string(r.x) +
         ",\n    \"y\": " + std::to_string(r.y) + ",\n    \"prev_x\": " + std::to_string(r.prev_x) +
         ",\n    \"prev_y\": " + std::to_string(r.prev_y) +
         ",\n    \"maximized\": " + flag(r.maximized) + ",\n    \"visible\": " + flag(r.visible) +
         ",\n    \"decorated\": " + flag(r.decorated) +
         ",\n    \"fullscreen\": " + flag(r.fullscreen) + "\n  }\n}";
}

}  // namespace talvion::bridge::testing
