// The freedesktop notification service over D-Bus, against a recording
// stand-in of org.freedesktop.Notifications on a private session bus; and a
// running (headless) shell whose notification service never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/try.h"
#include "bridge/notification_plugin.h"
#include "bridge/window_state_facility.h"
#include "bridge/window_state_plugin.h"
#include "context/shell_context.h"
#include "fixtures/bridge/fake_notifications_interface.h"
#include "platform/application.h"
#include "platform/headless/headless_backend.h"
#include "platform/linux_notification_service.h"
#include "platform/window.h"
#include "support/scoped_env.h"
#include "url/url.h"

namespace talvion::platform {
namespace {

struct Received {
  std::string app_name, app_icon, summary, body;
  std::map<std::string, std::string> hints;  // name to printed value
  int expire = 0;
};

// Owns org.freedesktop.Notifications on the bus and records every Notify.
// A silent one takes every call and answers none (until it goes).
class FakeNotificationServer {
 public:
  FakeNotificationServer(const std::string& address, bool body_markup, bool silent = false)
      : body_markup_(body_markup), silent_(silent) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    owned_ = started.get();
  }
  ~FakeNotificationServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }
  // The calls taken so far, GetCapabilities included, and how many of them
  // asked for the capabilities.
  std::size_t taken() {
    std::lock_guard guard(lock_);
    return taken_;
  }
  std::size_t capability_questions() {
    std::lock_guard guard(lock_);
    return capability_questions_;
  }
  // Waits until `count` calls were taken; false when `limit` passes first.
  bool wait_taken(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock guard(lock_);
    return cv_.wait_for(guard, limit, [&] { return taken_ >= count; });
  }

  std::optional<Received> wait_for_call(std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock guard(lock_);
    if (!cv_.wait_for(guard, limit, [&] { return !calls_.empty(); })) {
      return std::nullopt;
    }
    Received r = calls_.front();
    calls_.erase(calls_.begin());
    return r;
  }

 private:
  void serve(const std::string& address, std::promise<bool>& ready) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(talvion::testing::FAKE_NOTIFICATIONS_INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationServer::on_call, nullptr, nullptr, {}};
    bool ok = bus != nullptr && g_dbus_connection_register_object(
                                    bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, this, nullptr, nullptr) != 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed",
                                                 "the test service goes");
    }
    g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    {
      std::lock_guard guard(self->lock_);
      ++self->taken_;
      if (std::string_view(method) == "GetCapabilities") ++self->capability_questions_;
    }
    self->cv_.notify_all();
    if (std::string_view(method) == "GetCapabilities") {
      if (self->silent_) return self->held_.push_back(invocation);
      const gchar* caps[] = {"body", self->body_markup_ ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
      return;
    }
    Received r;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &r.expire);
    r.app_name = app;
    r.app_icon = icon;
    r.summary = summary;
    r.body = body;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      gchar* printed = g_variant_print(value, FALSE);
      r.hints[key] = printed;
      g_free(printed);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard guard(self->lock_);
      self->calls_.push_back(std::move(r));
    }
    self->cv_.notify_all();
    // A silent one records the call and holds it unanswered.
    if (self->silent_) return self->held_.push_back(invocation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  bool body_markup_;
  bool silent_;
  bool owned_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Received> calls_;
  std::size_t taken_ = 0;
  std::size_t capability_questions_ = 0;
  std::vector<GDBusMethodInvocation*> held_;  // the silent server's, on its thread
};

// A private session bus for the suite; its daemon ends with the test process.
class NotificationServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (daemon == nullptr) return;
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    if (bus_ == nullptr) return;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  void SetUp() override {
    if (bus_ == nullptr) GTEST_SKIP() << "dbus-daemon is not installed";
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  static ToastRequest request(std::string title, std::string body, std::optional<std::string> sound,
                              bool silent) {
    return {"{fallback-toast-id}",
            std::move(title),
            std::move(body),
            std::move(sound),
            silent,
            "<toast/>",
            "Talvion",
            "example.talvion.desktop",
            "example.talvion.desktop"};
  }

  static inline GTestDBus* bus_ = nullptr;
  std::string address_;
};

TEST_F(NotificationServiceTest, SendsTitleBodyAndSoundHints) {
  FakeNotificationServer server(address_, /*body_markup=*/false);
  ASSERT_TRUE(server.owned());
  LinuxNotificationService service(address_);
  struct Case {
    std::optional<std::string> sound;
    bool silent;
    std::map<std::string, std::string> hints;
  };
  const std::pair<std::string, std::string> entry{"desktop-entry", "'example.talvion.desktop'"};
  for (const Case& c : {
           Case{std::nullopt, true, {entry, {"suppress-sound", "true"}}},
           Case{"Default", false, {entry}},
           Case{"Mail", false, {entry, {"sound-name", "'message-new-email'"}}},
           Case{"IM", false, {entry, {"sound-name", "'message-new-instant'"}}},
           Case{"Alarm10", false, {entry, {"sound-name", "'alarm-clock-elapsed'"}}},
           Case{"Call2", false, {entry, {"sound-name", "'phone-incoming-call'"}}},
       }) {
    ASSERT_TRUE(service.show(request("Tom & <Jerry>", "a \"b\" 'c'", c.sound, c.silent)));
    auto got = server.wait_for_call();
    ASSERT_TRUE(got);
    // The product name is the sender, the identifier its desktop entry and
    // the entry's icon name.
    EXPECT_EQ(got->app_name, "Talvion");
    EXPECT_EQ(got->app_icon, "example.talvion.desktop");
    EXPECT_EQ(got->summary, "Tom & <Jerry>");
    EXPECT_EQ(got->body, "a \"b\" 'c'");
    EXPECT_EQ(got->hints, c.hints) << c.sound.value_or("(none)");
    EXPECT_EQ(got->expire, -1);
  }
}

TEST_F(NotificationServiceTest, EscapesTheBodyForAServiceThatReadsMarkup) {
  FakeNotificationServer server(address_, /*body_markup=*/true);
  ASSERT_TRUE(server.owned());
  LinuxNotificationService service(address_);
  ASSERT_TRUE(service.show(request("<b>t</b>", "<b>x</b> & y", std::nullopt, true)));
  auto got = server.wait_for_call();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->summary, "<b>t</b>");
  EXPECT_EQ(got->body, "&lt;b&gt;x&lt;/b&gt; &amp; y");
  // D-Bus carries UTF-8 only: a bad byte is replaced instead of failing the call.
  ASSERT_TRUE(service.show(request("a\xff", "b", std::nullopt, true)));
  got = server.wait_for_call();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->summary, "a\uFFFD");
}

// The outcome of one notification, waited for.
std::expected<void, std::string> outcome_of(LinuxNotificationService& service,
                                            ToastRequest request) {
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto outcome = done->get_future();
  TRY(service.send(std::move(request), [done](std::expected<void, std::string> result) {
    done->set_value(std::move(result));
  }));
  if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return std::unexpected(std::string("no outcome"));
  }
  return outcome.get();
}

// Notifications sent while nobody owns the service's name (and the bus
// starts nobody) wait for the service to appear, and all arrive in order;
// one whose service never appears fails once the wait is over.
TEST_F(NotificationServiceTest, ANotificationWaitsForTheServiceToAppear) {
  LinuxNotificationService service(address_);
  std::vector<std::future<std::expected<void, std::string>>> outcomes;
  for (int i = 0; i < 5; ++i) {
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    outcomes.push_back(done->get_future());
    ASSERT_TRUE(service.send(request("t", std::to_string(i), std::nullopt, true),
                             [done](auto result) { done->set_value(std::move(result)); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FakeNotificationServer late(address_, /*body_markup=*/false);
  ASSERT_TRUE(late.owned());
  for (int i = 0; i < 5; ++i) {
    auto got = late.wait_for_call();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->body, std::to_string(i));
    ASSERT_EQ(outcomes[i].wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(outcomes[i].get()) << i;
  }
}

TEST_F(NotificationServiceTest, FailsWithoutAServiceOrABus) {
  LinuxNotificationService no_server(address_);
  auto shown = outcome_of(no_server, request("t", "b", std::nullopt, true));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(),
            "no notification service (org.freedesktop.Notifications) appeared within 10 s");
  LinuxNotificationService no_bus("unix:path=/nonexistent/talvion-test-bus");
  EXPECT_FALSE(outcome_of(no_bus, request("t", "b", std::nullopt, true)));
}

TEST_F(NotificationServiceTest, CapabilitiesAreAskedOnceAndAgainForANewOwner) {
  LinuxNotificationService service(address_);
  {
    FakeNotificationServer plain(address_, /*body_markup=*/false);
    ASSERT_TRUE(plain.owned());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(outcome_of(service, request("t", "<b>", std::nullopt, true)));
      auto got = plain.wait_for_call();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->body, "<b>");
    }
    EXPECT_EQ(plain.capability_questions(), 1u);
  }
  // Another service takes the name: its capabilities are asked for. The
  // first notification's answer comes after the news of the new owner.
  FakeNotificationServer markup(address_, /*body_markup=*/true);
  ASSERT_TRUE(markup.owned());
  ASSERT_TRUE(outcome_of(service, request("t", "first", std::nullopt, true)));
  ASSERT_TRUE(outcome_of(service, request("t", "<b>", std::nullopt, true)));
  ASSERT_TRUE(markup.wait_for_call());
  auto got = markup.wait_for_call();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "&lt;b&gt;");
  // The hand-over brings two owner changes (the old owner gone, the new one
  // there); a question asked between the two is asked once more. After that
  // the answer is kept: further notifications ask nothing.
  const std::size_t asked = markup.capability_questions();
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(outcome_of(service, request("t", "<i>", std::nullopt, true)));
    ASSERT_TRUE(markup.wait_for_call());
  }
  EXPECT_EQ(markup.capability_questions(), asked);
}

// A burst to a service that answers: every notification arrives, however
// many more than the calls that may be under way at once.
TEST_F(NotificationServiceTest, ABurstToAServiceThatAnswersAllArrives) {
  FakeNotificationServer server(address_, /*body_markup=*/false);
  ASSERT_TRUE(server.owned());
  LinuxNotificationService service(address_);
  constexpr int BURST = 200;
  for (int i = 0; i < BURST; ++i) {
    ASSERT_TRUE(service.show(request("t", std::to_string(i), std::nullopt, true))) << i;
  }
  for (int i = 0; i < BURST; ++i) {
    auto got = server.wait_for_call();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->body, std::to_string(i));
  }
}

// A service that takes every call and never answers holds no caller and at
// most the calls that may be under way; once it has been slow that long, a
// notification past the bound is refused at once.
TEST_F(NotificationServiceTest, AServiceThatNeverAnswersHoldsAtMostTheBound) {
  FakeNotificationServer hung(address_, /*body_markup=*/false, /*silent=*/true);
  ASSERT_TRUE(hung.owned());
  {
    LinuxNotificationService service(address_);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(service.show(request("t", std::to_string(i), std::nullopt, true))) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SLOW_SERVICE_MS + 100));
    auto refused = service.show(request("t", "one too many", std::nullopt, true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "too many notifications are waiting for the notification service (at most 64)");
    // The capabilities' question (unanswered until its time-out), then the
    // calls that may be under way, and no more while those are unanswered.
    EXPECT_TRUE(hung.wait_taken(1 + MAX_CALLS_UNDER_WAY, std::chrono::seconds(15)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(hung.taken(), 1 + MAX_CALLS_UNDER_WAY);
  }
  EXPECT_EQ(hung.capability_questions(), 1u);
}

// At the end of the program, a service that has stopped answering (its
// capabilities never come) still gets every notification accepted: they go
// to the bus at once, in order, and the flush waits for the bus only.
TEST_F(NotificationServiceTest, AFlushHandsEveryWaitingNotificationToTheBus) {
  FakeNotificationServer hung(address_, /*body_markup=*/false, /*silent=*/true);
  ASSERT_TRUE(hung.owned());
  LinuxNotificationService service(address_);
  constexpr std::size_t SENT = 30;
  for (std::size_t i = 0; i < SENT; ++i) {
    ASSERT_TRUE(service.show(request("t", std::to_string(i), std::nullopt, true))) << i;
  }
  EXPECT_TRUE(service.flush(std::chrono::seconds(30)));
  // Every notification, in order.
  for (std::size_t i = 0; i < SENT; ++i) {
    auto got = hung.wait_for_call(std::chrono::seconds(30));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->body, std::to_string(i));
  }
  // Nothing accepted and nothing waiting: the flush has nothing to wait for.
  LinuxNotificationService idle(address_);
  EXPECT_TRUE(idle.flush(std::chrono::seconds(30)));
  LinuxNotificationService no_bus("unix:path=/nonexistent/talvion-test-bus");
  ASSERT_TRUE(no_bus.show(request("t", "b", std::nullopt, true)));
  EXPECT_TRUE(no_bus.flush(std::chrono::seconds(30)));
}

// The shell with its notification and window-state facilities, on a service
// that takes every call and never answers: after 40 notifications the page's
// permission request is answered and the focus window is built (restore
// included) while the service still holds the calls, well inside one D-Bus
// time-out (5 s). Before, every notification held a worker of the shared run
// time for up to 10 s, and the request and the window waited behind them.
TEST_F(NotificationServiceTest, AHungServiceStallsNeitherCommandsNorTheFocusWindow) {
  FakeNotificationServer hung(address_, /*body_markup=*/false, /*silent=*/true);
  ASSERT_TRUE(hung.owned());
  const auto config = std::filesystem::temp_directory_path() /
                      ("talvion-hung-service-" + std::to_string(::getpid()));
  std::filesystem::remove_all(config);
  const ::talvion::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
  set_notification_service(std::make_shared<LinuxNotificationService>(address_));

  constexpr std::string_view page = "http://localhost:8081/dashboard";
  auto backend = install_headless_backend();
  backend->record_exit_instead(true);
  auto builder = new_application_builder();
  add_plugin(builder, bridge::make_notification_plugin());
  add_plugin(builder, bridge::make_window_state_plugin(bridge::WINDOW_STATE_MASK_SIZE_POSITION,
                                                       {"main"}, std::nullopt));
  std::promise<ApplicationHandle> handle;
  set_startup_hook(builder, [&](RunningApplication& app) -> std::expected<void, std::string> {
    handle.set_value(app.handle());
    auto built = build_window(new_window_settings(app.handle(), "main", *url::parse_url(page)));
    if (!built) return std::unexpected(built.error().display_text());
    return {};
  });
  std::thread app_thread([builder = std::move(builder)]() mutable {
    auto context = context::build_shell_context(context::compiled_embedded_pages());
    (void)run_application(std::move(builder), std::move(context));
  });
  // Ends the application, also when a check below stops the test.
  struct Ending {
    HeadlessBackend& backend;
    std::thread& thread;
    std::filesystem::path config;
    ~Ending() {
      backend.raise_destroyed("focus");
      backend.raise_destroyed("main");
      thread.join();
      set_notification_service(nullptr);
      std::filesystem::remove_all(config);
    }
  } ending{*backend, app_thread, config};
  ASSERT_TRUE(backend->wait_until_started());
  const ApplicationHandle app = handle.get_future().get();

  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    auto sent =
        backend->play_page_call("main", page, "plugin:notification|notify",
                                {{"options", {{"title", "t"}, {"body", std::to_string(i)}}}});
    ASSERT_TRUE(sent && sent->ok) << i;
  }
  auto permission =
      backend->play_page_call("main", page, "plugin:notification|request_permission", {});
  ASSERT_TRUE(permission && permission->ok);
  EXPECT_EQ(permission->value, JsonValue("granted"));
  auto created = backend->play_page_call(
      "main", page, "plugin:webview|create_webview_window",
      {{"options", {{"label", "focus"}, {"url", "http://localhost:8081/focus"}}}});
  ASSERT_TRUE(created && created->ok) << (created ? created->value.dump() : "no answer");

  // The focus window is open once the window-state facility has its record.
  auto facility = app.plugin_state<bridge::WindowStateFacility>(bridge::WINDOW_STATE_PLUGIN_NAME);
  ASSERT_TRUE(facility);
  bool opened = false;
  while (!opened && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    opened = backend->window_info("focus") && facility->table().contains("focus");
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(opened) << "the focus window was not built within one D-Bus time-out";
  // All the while the service held what it was sent and answered nothing.
  EXPECT_TRUE(hung.wait_taken(1));
}

}  // namespace
}  // namespace talvion::platform
