/*
 * Reads a notification record from JSON. The value must be an object, and each of title, body,
 * sound and icon that the reader finds must be a string. The first member of the wrong kind ends
 * reading with the reader's error.
 */
#include "bridge/notification_options.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/arg_reader.h"

namespace talvion::bridge {

std::expected<NotificationOptions, std::string> read_notification_options(
    const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("options: expected a record, found ") + value.type_name());
  }
  NotificationOptions options;
  // Pairs each member name with the field it fills, so one loop reads all four.
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 4> fields = {{
      {"title", &options.title},
      {"body", &options.body},
      {"sound", &options.sound},
      {"icon", &options.icon},
  }};
  platform::ArgReader reader(value, "options.");
  for (auto [key, slot] : fields) {
    // A member the reader reports as absent leaves its field empty.
    const platform::JsonValue* field = reader.member(key);
    if (field == nullptr) continue;
    if (!field->is_string()) {
      reader.fail(key, std::string("a text or null, found ") + field->type_name());
      return std::unexpected(reader.error());
    }
    *slot = field->get<std::string>();
  }
  return options;
}

}  // namespace talvion::bridge
