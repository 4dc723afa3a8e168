// NotificationOptions: the record a page sends under `options` with
// "plugin:notification|notify", and how it is read from JSON.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace talvion::bridge {

// The fields that have an effect here. Every field may be left out; the
// further fields of the record (id, channelId, schedule, extra, silent, ...)
// are accepted and have no effect.
struct NotificationOptions {
  std::optional<std::string> title;  // none: the product name
  std::optional<std::string> body;   // none: an empty line
  std::optional<std::string> sound;  // none: silent
  std::optional<std::string> icon;   // kept, never shown
};

// Reads the record: it must be an object whose title, body, sound and icon
// are texts or null. The error says which value is of the wrong kind.
std::expected<NotificationOptions, std::string> read_notification_options(
    const nlohmann::json& value);

}  // namespace talvion::bridge
