#include "bridge/notification_plugin.h"

#include <memory>
#include <utility>

#include "base/text.h"
#include "base/try.h"
#include "bridge/notification_toast.h"
#include "embedded/notification_page_shim_js.h"
#include "platform/command.h"
#include "platform/notification_service.h"
#include "platform/runtime.h"
#include "platform/system_info.h"

namespace talvion::bridge {
namespace {

constexpr std::string_view WINDOWS_PLACEHOLDER = "__TEMPLATE_windows__";
constexpr std::string_view DEFAULT_PRODUCT_NAME = "Talvion";

// The facility's state, made by its set-up step. It keeps a weak reference
// to the application: the state lives inside the application, so a strong
// one would keep the application alive through itself.
struct NotificationState {
  std::weak_ptr<platform::AppState> app;
};

NotificationTarget target_of(const platform::ApplicationHandle& app) {
  const platform::ShellConfig& config = app.config();
  return {config.identifier, config.product_name.value_or(std::string(DEFAULT_PRODUCT_NAME))};
}

// The application the facility was set up for, else the caller's.
platform::ApplicationHandle facility_app(const platform::CommandCall& call) {
  auto state = call.app.plugin_state<NotificationState>(NOTIFICATION_PLUGIN_NAME);
  if (state) {
    if (auto app = state->app.lock()) return platform::ApplicationHandle(std::move(app));
  }
  return call.app;
}

std::expected<platform::JsonValue, std::string> notify(const platform::CommandCall& call) {
  // A null `options` is read, and refused, as a record of the wrong kind.
  auto options_it = call.args.find("options");
  if (options_it == call.args.end()) {
    return std::unexpected(platform::invalid_arguments_text(call.key, "missing options"));
  }
  const auto invalid = [&call](const std::string& error) {
    return platform::invalid_arguments_text(call.key, error);
  };
  const NotificationOptions options = TRY_WITH(read_notification_options(*options_it), invalid);
  TRY(show_native_notification(target_of(facility_app(call)), options,
                               platform::executable_path()));
  return platform::JsonValue(nullptr);
}

std::expected<platform::JsonValue, std::string> answer(const platform::CommandCall& call) {
  if (call.command == "is_permission_granted") return platform::JsonValue(true);
  if (call.command == "request_permission") return platform::JsonValue("granted");
  if (call.command == "notify") return notify(call);
  return std::unexpected(platform::unknown_command_text(call.key));
}

}  // namespace

std::string notification_page_shim(std::string_view windows) {
  return base::replace_all(std::string(embedded::notification_page_shim_js), WINDOWS_PLACEHOLDER,
                           windows);
}

std::expected<void, std::string> show_native_notification(
    const NotificationTarget& target, const NotificationOptions& options,
    const std::expected<std::filesystem::path, std::string>& executable) {
  const std::filesystem::path program = TRY(executable);
  NativeNotification notification{
      .app_id = toast_app_id(target.identifier, program.native(),
                             std::filesystem::path::preferred_separator),
      .title = options.title.value_or(target.product_name),
      .body = options.body.value_or(""),
      .icon = options.icon,
      .sound = options.sound,
  };
  // The end of the program waits for the toast until it has been handed over.
  platform::spawn_background_task([notification = std::move(notification), target,
                                   under_way = platform::NotificationUnderWay()]() mutable {
    const platform::NotificationUnderWay held = std::move(under_way);
    const std::shared_ptr<platform::NotificationService> service = platform::notification_service();
    platform::ToastRequest request{
        .app_id = notification.app_id.value_or(std::string(FALLBACK_TOAST_APP_ID)),
        .title = notification.title,
        .body = notification.body,
        .sound = notification.sound,
        .silent = toast_audio(notification.sound) == ToastAudio::Silent,
        .document = "",
        .app_name = target.product_name,
        .desktop_entry = target.identifier,
        .app_icon = target.identifier,
    };
    // The toast document is built for the toast service, which shows it; a
    // desktop notification service takes the parts above.
    if (service->reads_toast_document()) {
      request.document = build_toast_document(notification, platform::os_major_version()).xml;
    }
    // The page had its answer already: a toast that cannot be shown is
    // dropped without a word.
    (void)service->show(request);
  });
  return {};
}

platform::ShellPlugin make_notification_plugin() {
  platform::ShellPlugin plugin;
  plugin.name = std::string(NOTIFICATION_PLUGIN_NAME);
  plugin.page_start_script = notification_page_shim("true");
  plugin.setup = [](const platform::ApplicationHandle& app) -> std::expected<void, std::string> {
    auto state = std::make_shared<NotificationState>();
    state->app = app.shared_state();
    app.set_plugin_state(std::string(NOTIFICATION_PLUGIN_NAME), std::move(state));
    return {};
  };
  // The commands run on the async run time's workers, not on the main thread.
  plugin.on_command = [](platform::CommandCall call) {
    platform::spawn_background_task(
        [call = std::move(call)]() mutable { call.responder.answer(answer(call)); });
  };
  return plugin;
}

}  // namespace talvion::bridge
