// The notification facility's commands through the command bridge of a
// running (headless) application with the shell's own access rules.
#include "bridge/notification_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/notification_toast.h"
#include "context/shell_context.h"
#include "platform/application.h"
#include "platform/command.h"
#include "platform/headless/headless_backend.h"
#include "platform/notification_service.h"
#include "platform/window.h"
#include "url/url.h"

namespace talvion::bridge {
namespace {

using platform::JsonValue;

// The main window's page address and the default for `call`. The ACL test shows that another host
// or another port on this page is refused.
constexpr std::string_view DEV_PAGE = "http://localhost:8081/dashboard";

// Records what the facility hands to the notification service, and refuses
// it; a toast service reads the toast document, a desktop one does not.
class RecordingService : public platform::NotificationService {
 public:
  // Defaults to a desktop-style service that takes the parts and needs no toast document.
  explicit RecordingService(bool reads_document = false) : reads_document_(reads_document) {}
  bool reads_toast_document() const override { return reads_document_; }
  // Every request is refused, yet notify still answers null and nothing is written to stderr. So a
  // service failure is not passed back to the page.
  std::expected<void, std::string> show(const platform::ToastRequest& request) override {
    {
      std::lock_guard guard(lock_);
      shown_.push_back(request);
    }
    // Waiters are woken after the lock is released, so `next` can take the request at once.
    cv_.notify_all();
    return std::unexpected("dropped by the test service");
  }
  // Takes requests in the order they were shown, waiting up to 5 s for one. On a timeout it gives
  // nullopt, so a test fails instead of hanging.
  std::optional<platform::ToastRequest> next() {
    std::unique_lock guard(lock_);
    if (!cv_.wait_for(guard, std::chrono::seconds(5), [&] { return !shown_.empty(); })) {
      return std::nullopt;
    }
    auto request = shown_.front();
    shown_.erase(shown_.begin());
    return request;
  }
  // Used after a short pause to check that nothing reached the service.
  std::size_t count() {
    std::lock_guard guard(lock_);
    return shown_.size();
  }

 private:
  const bool reads_document_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<platform::ToastRequest> shown_;
};

// One running application with the facility, a main window on a dev-origin
// page and a focus window, driven from the test thread.
class NotificationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // This service reads the toast document, so the facility builds one, as the notify test
    // checks.
    service_ = std::make_shared<RecordingService>(/*reads_document=*/true);
    // The service is process-wide; it is set before the application starts and cleared in
    // TearDown.
    platform::set_notification_service(service_);
    backend_ = platform::install_headless_backend();
    backend_->record_exit_instead(true);
    auto builder = platform::new_application_builder();
    platform::add_plugin(builder, make_notification_plugin());
    // Startup builds the "main" and "focus" windows on localhost:8081 pages. If either one fails,
    // the hook returns an error naming that window.
    platform::set_startup_hook(
        builder, [](platform::RunningApplication& app) -> std::expected<void, std::string> {
          for (auto [label, address] :
               {std::pair{"main", DEV_PAGE},
                std::pair{"focus", std::string_view("http://localhost:8081/focus")}}) {
            auto settings =
                platform::new_window_settings(app.handle(), label, *url::parse_url(address));
            auto window = platform::build_window(std::move(settings));
            if (!window) return std::unexpected(std::string("window ") + label);
          }
          return {};
        });
    // `run_application` runs on its own thread while the test thread plays page calls. SetUp
    // returns only once the backend reports the application started.
    app_thread_ = std::thread([builder = std::move(builder)]() mutable {
      auto context = context::build_shell_context(context::compiled_embedded_pages());
      (void)platform::run_application(std::move(builder), std::move(context));
    });
    ASSERT_TRUE(backend_->wait_until_started());
  }
  void TearDown() override {
    // Both windows are destroyed before the join, which waits for `run_application` on the app
    // thread to return.
    if (backend_) {
      backend_->raise_destroyed("focus");
      backend_->raise_destroyed("main");
    }
    if (app_thread_.joinable()) app_thread_.join();
    platform::set_notification_service(nullptr);
  }
  // Plays a page call as if made by `window` on `address`. A missing reply fails the test and
  // comes back as a failed reply reading "no answer".
  platform::PageReply call(std::string_view key, JsonValue args, std::string_view window = "main",
                           std::string_view address = DEV_PAGE) {
    auto reply = backend_->play_page_call(window, address, key, std::move(args));
    EXPECT_TRUE(reply) << key << " got no answer";
    return reply.value_or(platform::PageReply{false, "no answer"});
  }

  std::shared_ptr<RecordingService> service_;
  std::shared_ptr<platform::HeadlessBackend> backend_;
  std::thread app_thread_;
};

// Both permission commands answer the same constants whatever the arguments; extra members are
// ignored.
TEST_F(NotificationCommands, PermissionCommandsAnswerConstants) {
  for (JsonValue args : {JsonValue::object(), JsonValue{{"anything", 1}}}) {
    auto granted = call("plugin:notification|is_permission_granted", args);
    EXPECT_TRUE(granted.ok);
    EXPECT_EQ(granted.value, JsonValue(true));
    auto requested = call("plugin:notification|request_permission", args);
    EXPECT_TRUE(requested.ok);
    EXPECT_EQ(requested.value, JsonValue("granted"));
  }
}

// Title and body pass through raw, quotes and markup included. A missing or null title becomes
// "Talvion" and a missing body becomes "". An empty title stays empty. `silent` is true exactly
// when no sound text is given: sound "Mail" makes it false even though the options say `"silent":
// true`.
TEST_F(NotificationCommands, NotifyStartsShowingAndAnswersNull) {
  struct Case {
    JsonValue options;
    std::string title, body;
    bool silent;
  };
  for (const Case& c : {
           Case{{{"title", "Tom & \"Jerry\""}, {"body", "<b>'hi'</b>"}},
                "Tom & \"Jerry\"",
                "<b>'hi'</b>",
                true},
           Case{JsonValue::object(), "Talvion", "", true},
           Case{{{"title", nullptr}, {"body", nullptr}, {"sound", nullptr}}, "Talvion", "", true},
           Case{{{"title", ""}, {"sound", "Mail"}, {"icon", "i.png"}, {"silent", true}, {"id", 4}},
                "",
                "",
                false},
       }) {
    auto reply = call("plugin:notification|notify", {{"options", c.options}});
    EXPECT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, JsonValue(nullptr));
    auto shown = service_->next();
    ASSERT_TRUE(shown) << c.options;
    EXPECT_EQ(shown->title, c.title);
    EXPECT_EQ(shown->body, c.body);
    EXPECT_EQ(shown->silent, c.silent);
    // The app id, name, desktop entry and icon are fixed and do not depend on the options.
    EXPECT_EQ(shown->app_id, "example.talvion.desktop");
    EXPECT_EQ((std::tuple{shown->app_name, shown->desktop_entry, shown->app_icon}),
              (std::tuple<std::string, std::string, std::string>{
                  "Talvion", "example.talvion.desktop", "example.talvion.desktop"}));
    EXPECT_NE(shown->document.find(R"(<toast duration="short">)"), std::string::npos);
  }
  // The title is raw in the request but escaped inside the toast document, so "a&b" becomes
  // `a&amp;b`.
  EXPECT_TRUE(call("plugin:notification|notify", {{"options", {{"title", "a&b"}}}}).ok);
  auto escaped = service_->next();
  ASSERT_TRUE(escaped);
  EXPECT_NE(escaped->document.find(R"(<text id="1">a&amp;b</text>)"), std::string::npos);
}

// Each wrong shape names its path and the JSON kind found, under one fixed prefix; null is
// accepted for the text fields but not for options itself.
TEST_F(NotificationCommands, NotifyWithARecordOfTheWrongKindFailsAndShowsNothing) {
  const std::vector<std::pair<JsonValue, std::string>> cases = {
      {JsonValue::object(), "missing options"},
      {{{"options", "title"}}, "options: expected a record, found string"},
      {{{"options", nullptr}}, "options: expected a record, found null"},
      {{{"options", {{"title", 5}}}}, "options.title: expected a text or null, found number"},
      {{{"options", {{"body", {1, 2}}}}}, "options.body: expected a text or null, found array"},
      {{{"options", {{"sound", true}}}}, "options.sound: expected a text or null, found boolean"},
      {{{"options", {{"icon", JsonValue::object()}}}},
       "options.icon: expected a text or null, found object"},
  };
  for (const auto& [args, detail] : cases) {
    auto reply = call("plugin:notification|notify", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.value,
              JsonValue("invalid arguments for command plugin:notification|notify: " + detail));
  }
  // The pause gives any show started in the background time to reach the service before the count
  // is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service_->count(), 0u);
}

// The focus window is refused even on its own page. The main window is refused from a foreign host
// or from another port of localhost. All three commands give the same refusal text.
TEST_F(NotificationCommands, RefusedFromTheFocusWindowAndFromAForeignOrigin) {
  for (std::string_view key :
       {"plugin:notification|is_permission_granted", "plugin:notification|request_permission",
        "plugin:notification|notify"}) {
    const std::string refusal = "Command " + std::string(key) + " not allowed by ACL";
    JsonValue args = {{"options", {{"title", "t"}}}};
    for (auto [window, address] :
         {std::pair{"focus", std::string_view("http://localhost:8081/focus")},
          std::pair{"main", std::string_view("https://evil.example/dashboard")},
          std::pair{"main", std::string_view("http://localhost:8082/dashboard")}}) {
      auto reply = call(key, args, window, address);
      EXPECT_FALSE(reply.ok) << key << " from " << window << " " << address;
      EXPECT_EQ(reply.value, JsonValue(refusal));
    }
  }
  EXPECT_EQ(service_->count(), 0u);
}

// The plugin's page script is the shim with "true" put in for every placeholder, so none is left.
// The "false" form differs only in that constant.
TEST(NotificationShim, PlaceholderReplacedEverywhere) {
  auto plugin = make_notification_plugin();
  EXPECT_EQ(plugin.name, "notification");
  EXPECT_EQ(plugin.page_start_script, notification_page_shim("true"));
  EXPECT_EQ(plugin.page_start_script.find("__TEMPLATE_windows__"), std::string::npos);
  EXPECT_NE(plugin.page_start_script.find("const WINDOWS = true;"), std::string::npos);
  EXPECT_NE(notification_page_shim("false").find("const WINDOWS = false;"), std::string::npos);
}

// The recording service here takes the parts, so no document is built. The app id falls back to
// `FALLBACK_TOAST_APP_ID` when the executable lies under target/release or target/debug, and keeps
// the target's id elsewhere.
TEST(ShowNativeNotification, AppIdFromTheExecutableFolderAndPathFailure) {
  auto service = std::make_shared<RecordingService>();
  platform::set_notification_service(service);
  const NotificationTarget target{"example.talvion.desktop", "Talvion"};
  // With no title given, the target's name "Talvion" is shown. The sound "Alarm2" makes the toast
  // not silent.
  const NotificationOptions options{std::nullopt, "b", "Alarm2", std::nullopt};
  // The service refuses every toast: nothing is written about it.
  ::testing::internal::CaptureStderr();
  for (auto [exe, app_id] : {
           std::pair{"/home/u/proj/target/release/talvion", FALLBACK_TOAST_APP_ID},
           std::pair{"/home/u/proj/target/debug/talvion", FALLBACK_TOAST_APP_ID},
           std::pair{"/usr/bin/talvion", std::string_view("example.talvion.desktop")},
       }) {
    // The call succeeds although the service refuses every toast, and the stderr capture shows
    // that the refusal is not written.
    ASSERT_TRUE(show_native_notification(target, options, std::filesystem::path(exe)));
    auto shown = service->next();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->app_id, app_id) << exe;
    EXPECT_EQ(shown->title, "Talvion");
    EXPECT_EQ(shown->sound, "Alarm2");
    EXPECT_FALSE(shown->silent);
    // A desktop notification service takes the parts: no document is built.
    EXPECT_EQ(shown->document, "");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // When the executable's path could not be found, that error is returned unchanged and nothing is
  // shown.
  auto failed = show_native_notification(target, options,
                                         std::unexpected(std::string("No such file or directory")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service->count(), 0u);
  platform::set_notification_service(nullptr);
}

}  // namespace
}  // namespace talvion::bridge
