// The freedesktop notification service over D-Bus, against a recording
// stand-in of org.freedesktop.Notifications on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux_notification_service.h"

namespace talvion::platform {
namespace {

constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)";

struct Received {
  std::string app_name, summary, body;
  std::map<std::string, std::string> hints;  // name to printed value
  int expire = 0;
};

// Owns org.freedesktop.Notifications on the bus and records every Notify.
class FakeNotificationServer {
 public:
  FakeNotificationServer(const std::string& address, bool body_markup) : body_markup_(body_markup) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { serve(address, ready); });
    owned_ = started.get();
  }
  ~FakeNotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }

  std::optional<Received> wait_for_call() {
    std::unique_lock guard(lock_);
    if (!cv_.wait_for(guard, std::chrono::seconds(5), [&] { return !calls_.empty(); })) {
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
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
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
    if (std::string_view(method) == "GetCapabilities") {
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
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  bool body_markup_;
  bool owned_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Received> calls_;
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
    return {"example.talvion.desktop", std::move(title), std::move(body),
            std::move(sound),          silent,           "<toast/>"};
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
  for (const Case& c : {
           Case{std::nullopt, true, {{"suppress-sound", "true"}}},
           Case{"Default", false, {}},
           Case{"Mail", false, {{"sound-name", "'message-new-email'"}}},
           Case{"IM", false, {{"sound-name", "'message-new-instant'"}}},
           Case{"Alarm10", false, {{"sound-name", "'alarm-clock-elapsed'"}}},
           Case{"Call2", false, {{"sound-name", "'phone-incoming-call'"}}},
       }) {
    ASSERT_TRUE(service.show(request("Tom & <Jerry>", "a \"b\" 'c'", c.sound, c.silent)));
    auto got = server.wait_for_call();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->app_name, "example.talvion.desktop");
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

TEST_F(NotificationServiceTest, FailsWithoutAServiceOrABus) {
  LinuxNotificationService no_server(address_);
  auto shown = no_server.show(request("t", "b", std::nullopt, true));
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error();
  LinuxNotificationService no_bus("unix:path=/nonexistent/talvion-test-bus");
  EXPECT_FALSE(no_bus.show(request("t", "b", std::nullopt, true)));
}

}  // namespace
}  // namespace talvion::platform
