#include "platform/linux_notification_service.h"

#include <gio/gio.h>

#include <memory>

namespace talvion::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr int CALL_TIMEOUT_MS = 5000;
// The service's own display time: the short one of the toast.
constexpr gint32 EXPIRE_DEFAULT = -1;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string error_text(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus error";
}

// Whether the service reads markup in the body (its "body-markup"
// capability); then the body is escaped so that it shows as it is.
bool reads_body_markup(GDBusConnection* bus) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, SERVICE, OBJECT_PATH, INTERFACE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return false;
  VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const gchar** caps = g_variant_get_strv(list.get(), &count);
  bool markup = false;
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(caps[i]) == "body-markup") markup = true;
  }
  g_free(caps);
  return markup;
}

// D-Bus texts must be UTF-8; anything else has its bad bytes replaced.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(made);
  g_free(made);
  return out;
}

}  // namespace

std::optional<std::string_view> freedesktop_sound_name(std::string_view sound) {
  if (sound == "IM" || sound == "SMS") return "message-new-instant";
  if (sound == "Mail") return "message-new-email";
  if (sound == "Reminder" || sound.starts_with("Alarm")) return "alarm-clock-elapsed";
  if (sound.starts_with("Call")) return "phone-incoming-call";
  return std::nullopt;
}

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

LinuxNotificationService::LinuxNotificationService(std::optional<std::string> bus_address)
    : bus_address_(std::move(bus_address)) {}

LinuxNotificationService::~LinuxNotificationService() {
  if (connection_ != nullptr) g_object_unref(connection_);
}

std::expected<GDBusConnection*, std::string> LinuxNotificationService::connection() {
  std::lock_guard guard(lock_);
  if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return connection_;
  if (connection_ != nullptr) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  GError* raw_error = nullptr;
  if (bus_address_) {
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address_->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
  } else {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  }
  ErrorPtr error(raw_error);
  if (connection_ == nullptr) return std::unexpected(error_text(error.get()));
  return connection_;
}

std::expected<void, std::string> LinuxNotificationService::show(const ToastRequest& request) {
  auto bus = connection();
  if (!bus) return std::unexpected(bus.error());

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (request.silent) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (request.sound) {
    if (auto name = freedesktop_sound_name(*request.sound)) {
      g_variant_builder_add(&hints, "{sv}", "sound-name",
                            g_variant_new_string(std::string(*name).c_str()));
    }
  }
  const std::string app_name = valid_utf8(request.app_id);
  const std::string title = valid_utf8(request.title);
  std::string body = valid_utf8(request.body);
  if (reads_body_markup(*bus)) body = escape_body_markup(body);
  const gchar* const no_actions[] = {nullptr};

  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      *bus, SERVICE, OBJECT_PATH, INTERFACE, "Notify",
      g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                    no_actions, &hints, EXPIRE_DEFAULT),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return std::unexpected(error_text(error.get()));
  return {};
}

}  // namespace talvion::platform
