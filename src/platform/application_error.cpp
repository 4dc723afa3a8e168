/*
 * Builds and renders ApplicationError values. The constructor stores kind, subject and detail as
 * given, and plugin_setup puts "plugins." before the plugin's name to make the subject.
 * display_text picks one sentence per kind, and some kinds leave out the subject or the detail.
 * debug_form gives the kind's name, then the non-empty subject and detail in parentheses as
 * JSON-quoted literals.
 */
#include "platform/application_error.h"

#include <nlohmann/json.hpp>

namespace talvion::platform {

ApplicationError::ApplicationError(Kind kind, std::string subject, std::string detail)
    : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

ApplicationError ApplicationError::plugin_setup(std::string_view plugin_name, std::string detail) {
  // For example, plugin_setup("updater", "bad key") gives kind PluginSetup with subject
  // "plugins.updater" and detail "bad key".
  return ApplicationError(Kind::PluginSetup, "plugins." + std::string(plugin_name),
                          std::move(detail));
}

namespace {

std::string_view kind_name(ApplicationError::Kind kind) {
  switch (kind) {
    case ApplicationError::Kind::PluginSetup:
      return "PluginSetup";
    case ApplicationError::Kind::StartupHook:
      return "StartupHook";
    case ApplicationError::Kind::WindowLabelInUse:
      return "WindowLabelInUse";
    case ApplicationError::Kind::WindowCreation:
      return "WindowCreation";
    case ApplicationError::Kind::NoBackend:
      return "NoBackend";
    case ApplicationError::Kind::EventLoop:
      return "EventLoop";
  }
  // The switch names every enumerator, so this is reached only for a value outside them, which
  // gets an empty name.
  return "";
}

// A text as a double-quoted literal with JSON escapes.
std::string quoted(const std::string& text) {
  // An indent of -1 dumps on one line, and the replace handler puts U+FFFD in place of invalid
  // UTF-8 instead of throwing, so any subject or detail can be quoted.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ApplicationError::display_text() const {
  switch (kind_) {
    case Kind::PluginSetup:
      return "failed to set up " + subject_ + ": " + detail_;
    case Kind::StartupHook:
      return "the start-up hook failed: " + detail_;
    case Kind::WindowLabelInUse:
      return "a window with the label \"" + subject_ + "\" already exists";
    case Kind::WindowCreation:
      return "failed to create the window \"" + subject_ + "\": " + detail_;
    case Kind::NoBackend:
      return "no platform backend is installed";
    case Kind::EventLoop:
      // For EventLoop the detail alone is the text, with no sentence around it.
      return detail_;
  }
  return detail_;
}

std::string ApplicationError::debug_form() const {
  std::string out(kind_name(kind_));
  // With neither subject nor detail the bare name comes back, e.g. "NoBackend" and not
  // "NoBackend()".
  if (subject_.empty() && detail_.empty()) return out;
  out += '(';
  if (!subject_.empty()) {
    out += quoted(subject_);
    // The comma goes in only when both parts are present: subject alone gives
    // WindowLabelInUse("main"), and detail alone gives StartupHook("x").
    if (!detail_.empty()) out += ", ";
  }
  if (!detail_.empty()) out += quoted(detail_);
  out += ')';
  return out;
}

}  // namespace talvion::platform
