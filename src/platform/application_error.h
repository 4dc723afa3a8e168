// The failure of build_window and run_application, with a debug form that
// follows a fatal stop's fixed message.
#pragma once

#include <string>
#include <string_view>

namespace talvion::platform {

class ApplicationError {
 public:
  enum class Kind {
    PluginSetup,  // a plugin's set-up step failed; subject "plugins.<name>"
    StartupHook,  // the start-up hook returned an error
    WindowLabelInUse,
    WindowCreation,  // the backend could not build the window
    NoBackend,       // no backend was installed before run_application
    EventLoop,       // the event loop cannot start or no longer takes requests
  };

  ApplicationError(Kind kind, std::string subject, std::string detail);

  static ApplicationError plugin_setup(std::string_view plugin_name, std::string detail);

  Kind kind() const { return kind_; }
  // "plugins.<name>" for a plugin set-up failure, the window label for window
  // errors, empty otherwise.
  const std::string& subject() const { return subject_; }
  const std::string& detail() const { return detail_; }

  // The one-line display text, e.g. "failed to set up plugins.updater: bad key".
  std::string display_text() const;
  // The kind's name with subject and detail, e.g.
  // `PluginSetup("plugins.updater", "bad key")`.
  std::string debug_form() const;

 private:
  Kind kind_;
  std::string subject_;
  std::string detail_;
};

}  // namespace talvion::platform
