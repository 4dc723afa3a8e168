#include "bridge/notification_options.h"

#include <array>
#include <string_view>
#include <utility>

namespace talvion::bridge {

std::expected<NotificationOptions, std::string> read_notification_options(
    const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("options: expected a record, found ") + value.type_name());
  }
  NotificationOptions options;
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 4> fields = {{
      {"title", &options.title},
      {"body", &options.body},
      {"sound", &options.sound},
      {"icon", &options.icon},
  }};
  for (auto [key, slot] : fields) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return std::unexpected("options." + std::string(key) + ": expected a text or null, found " +
                             it->type_name());
    }
    *slot = it->get<std::string>();
  }
  return options;
}

}  // namespace talvion::bridge
