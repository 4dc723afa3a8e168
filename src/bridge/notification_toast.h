// The toast that a page's notification becomes: its application id and the
// XML document that the system notification service shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvion::bridge {

// The application id of Windows PowerShell, used when no id is set.
inline constexpr std::string_view FALLBACK_TOAST_APP_ID =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// One notification as the desktop shows it. A missing app id means
// FALLBACK_TOAST_APP_ID; the icon is kept but never shown.
struct NativeNotification {
  std::optional<std::string> app_id;
  std::string title;
  std::string body;
  std::optional<std::string> icon;
  std::optional<std::string> sound;
};

// The built toast: the id to show it under and the document text.
struct ToastDocument {
  std::string app_id;
  std::string xml;
};

// Writes the toast document: short duration, the binding template chosen by
// the system's major version, the title / empty / body text lines with XML
// escaping, and the audio element of the sound table.
ToastDocument build_toast_document(const NativeNotification& notification,
                                   unsigned system_major_version);

// What the sound table makes of a sound name (matched exactly).
enum class ToastAudio { SystemDefault, Named, Looping, Silent };
ToastAudio toast_audio(const std::optional<std::string>& sound);

// The application id for the running executable: none when the folder that
// holds it ends in <sep>target<sep>debug or <sep>target<sep>release (a
// development build), else the identifier. `separator` is the platform's
// path separator.
std::optional<std::string> toast_app_id(std::string_view identifier,
                                        std::string_view executable_path, char separator);

}  // namespace talvion::bridge
