/*
 * Builds a toast's XML document, chooses its audio and works out its app id. toast_audio sorts an
 * optional sound name into Silent, SystemDefault, Named or Looping. build_toast_document writes
 * the escaped title and body, then an audio element chosen by that sort. toast_app_id returns the
 * identifier unless the executable sits in a target/debug or target/release folder; then it gives
 * none, and the document falls back to FALLBACK_TOAST_APP_ID.
 */
#include "bridge/notification_toast.h"

#include <array>

#include "base/text.h"

namespace talvion::bridge {
namespace {

constexpr std::array<std::string_view, 4> NAMED_SOUNDS = {"IM", "Mail", "Reminder", "SMS"};

// "Alarm", "Alarm2" to "Alarm10" (and the same for "Call").
bool is_looping_sound(std::string_view name) {
  for (std::string_view stem : {std::string_view("Alarm"), std::string_view("Call")}) {
    if (!name.starts_with(stem)) continue;
    std::string_view rest = name.substr(stem.size());
    // An empty rest is the bare stem ("Alarm", "Call"), and "10" is the only two-digit suffix.
    // "Alarm1" and "Alarm11" therefore return false.
    if (rest.empty() || rest == "10") return true;
    if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '9') return true;
  }
  return false;
}

}  // namespace

ToastAudio toast_audio(const std::optional<std::string>& sound) {
  if (!sound) return ToastAudio::Silent;
  if (*sound == "Default") return ToastAudio::SystemDefault;
  for (std::string_view named : NAMED_SOUNDS) {
    if (*sound == named) return ToastAudio::Named;
  }
  // Any unknown name, including "Alarm1", gives Silent rather than an error.
  return is_looping_sound(*sound) ? ToastAudio::Looping : ToastAudio::Silent;
}

ToastDocument build_toast_document(const NativeNotification& notification,
                                   unsigned system_major_version) {
  std::string xml = R"(<toast duration="short"><visual><binding template=")";
  // A major version above 6 picks ToastGeneric; 6 and below pick ToastText04.
  xml += system_major_version > 6 ? "ToastGeneric" : "ToastText04";
  xml += R"("><text id="1">)";
  base::append_markup_escaped(xml, notification.title, base::MarkupQuotes::Escape);
  // The second text element is always empty.
  xml += R"(</text><text id="2"></text><text id="3">)";
  base::append_markup_escaped(xml, notification.body, base::MarkupQuotes::Escape);
  xml += "</text></binding></visual>";
  switch (toast_audio(notification.sound)) {
    case ToastAudio::SystemDefault:
      // No audio element is written, so the system plays its own default sound.
      break;
    case ToastAudio::Named:
      // Named and Looping come only from names in the fixed lists, so sound is set whenever these
      // cases run.
      xml += R"(<audio src="ms-winsoundevent:Notification.)" + *notification.sound + R"("/>)";
      break;
    case ToastAudio::Looping:
      xml +=
          R"(<audio src="ms-winsoundevent:Notification.Looping.)" + *notification.sound + R"("/>)";
      break;
    case ToastAudio::Silent:
      xml += R"(<audio silent="true"/>)";
      break;
  }
  xml += "</toast>";
  return {notification.app_id.value_or(std::string(FALLBACK_TOAST_APP_ID)), std::move(xml)};
}

std::optional<std::string> toast_app_id(std::string_view identifier,
                                        std::string_view executable_path, char separator) {
  std::string_view folder = executable_path;
  // The folder is everything before the last separator; a path without one gives an empty folder,
  // which matches neither suffix.
  if (auto last = folder.rfind(separator); last != std::string_view::npos) {
    folder = folder.substr(0, last);
  } else {
    folder = {};
  }
  const std::string sep(1, separator);
  for (std::string_view build : {std::string_view("debug"), std::string_view("release")}) {
    // Example: "/x/target/release/app" with '/' gives folder "/x/target/release", which ends with
    // "/target/release", so the result is nullopt.
    if (folder.ends_with(sep + "target" + sep + std::string(build))) return std::nullopt;
  }
  return std::string(identifier);
}

}  // namespace talvion::bridge
