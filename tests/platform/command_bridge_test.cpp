// Page calls through the command bridge: the access authority decides first,
// every call gets one answer, and the core commands do what pages rely on.
#include "platform/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include "base/text_error.h"
#include "headless_app.h"
#include "platform/app_state.h"
#include "platform/runtime.h"
#include "platform/window.h"

namespace talvion::platform {
namespace {

using testing::DASHBOARD;
using testing::HeadlessApp;
using testing::make_context;

const std::vector<std::string> GRANTED = {"plugin:window|get_all_windows",
                                          "plugin:window|set_focus",
                                          "plugin:window|set_content_protected",
                                          "plugin:window|maximize",
                                          "plugin:webview|create_webview_window",
                                          "plugin:event|listen",
                                          "plugin:event|unlisten",
                                          "plugin:event|emit",
                                          "plugin:app|version",
                                          "plugin:probe|run",
                                          "plugin:probe|later",
                                          "plugin:probe|drop",
                                          "plugin:nobody|run"};

// A plugin whose commands count their runs: "run" answers at once, "later"
// from a task of the run time, "drop" never.
ShellPlugin probe_plugin(std::atomic<int>& runs, std::atomic<bool>& on_worker) {
  // The name "probe" is the module part of the "plugin:probe|…" keys that reach this handler.
  ShellPlugin plugin;
  plugin.name = "probe";
  plugin.on_command = [&runs, &on_worker](CommandCall call) {
    // The counter goes up before the command is dispatched, so every admitted probe call counts,
    // including "drop", which never answers.
    ++runs;
    if (call.command == "run") {
      // The answer echoes how many grants the bridge passed in and whether the page was local, so
      // the table can check both. A value of 1 means only the grant matching the page's origin
      // came through.
      call.responder.resolve({{"grants", call.grants.size()}, {"local", call.local}});
    } else if (call.command == "later") {
      // The call is moved into the task so its responder outlives the handler. on_worker is set
      // before resolve, so the test sees it once the reply has arrived.
      spawn_background_task([&on_worker, call = std::move(call)]() mutable {
        on_worker = true;
        call.responder.resolve("later");
      });
    } else if (call.command != "drop") {
      call.responder.reject(unknown_command_text(call.key));
    }
  };
  return plugin;
}

class CommandBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = new_application_builder();
    add_plugin(builder, probe_plugin(runs_, on_worker_));
    // Both windows open before start returns, but only "main" holds grants under
    // make_context(GRANTED).
    app_.start(std::move(builder), make_context(GRANTED), {"main", "focus"});
  }
  HeadlessApp app_;
  // Both flags are atomic because the handler runs on the app's thread or on a background task
  // while the test thread reads them.
  std::atomic<int> runs_{0};
  std::atomic<bool> on_worker_{false};
};

// page is either a page address or "local" for local content. ok and answer are the expected
// reply.
struct Case {
  std::string window;
  std::string page;
  std::string key;
  JsonValue args;
  bool ok;
  JsonValue answer;
};

TEST_F(CommandBridge, AnswersEveryCallOnce) {
  // The refusal text names the key; the loop recognises refusals by its " not allowed by ACL"
  // suffix.
  const std::string refused_text = "Command plugin:probe|run not allowed by ACL";
  // The http page fails because the grant pattern is https only. "focus" is refused even from the
  // dashboard or local content because the grants name only "main".
  const std::vector<Case> cases = {
      // Refusals: origin, window, ungranted key.
      {"main", "https://evil.test.example/", "plugin:probe|run", {}, false, refused_text},
      {"main", "http://app.test.example/", "plugin:probe|run", {}, false, refused_text},
      {"focus", std::string(DASHBOARD), "plugin:probe|run", {}, false, refused_text},
      {"focus", "local", "plugin:probe|run", {}, false, refused_text},
      {"main",
       std::string(DASHBOARD),
       "plugin:window|close",
       {},
       false,
       "Command plugin:window|close not allowed by ACL"},
      // Admitted: the plugin's handler with the grants, now or later.
      {"main",
       std::string(DASHBOARD),
       "plugin:probe|run",
       {},
       true,
       {{"grants", 1}, {"local", false}}},
      {"main", "local", "plugin:probe|run", {}, true, {{"grants", 1}, {"local", true}}},
      {"main", std::string(DASHBOARD), "plugin:probe|later", {}, true, "later"},
      {"main",
       std::string(DASHBOARD),
       "plugin:probe|drop",
       {},
       false,
       "command plugin:probe|drop ended without an answer"},
      // Admitted but nobody implements it.
      {"main",
       std::string(DASHBOARD),
       "plugin:window|maximize",
       {},
       false,
       "unknown command plugin:window|maximize"},
      {"main",
       std::string(DASHBOARD),
       "plugin:nobody|run",
       {},
       false,
       "unknown command plugin:nobody|run"},
      // Core commands.
      {"main",
       std::string(DASHBOARD),
       "plugin:window|get_all_windows",
       {},
       true,
       {"focus", "main"}},
      {"main", std::string(DASHBOARD), "plugin:app|version", {}, true, "0.1.0"},
      {"main",
       std::string(DASHBOARD),
       "plugin:window|set_focus",
       {{"label", "focus"}},
       true,
       nullptr},
      {"main",
       std::string(DASHBOARD),
       "plugin:window|set_focus",
       {{"label", "Focus"}},
       false,
       "no window with the label \"Focus\""},
      {"main",
       std::string(DASHBOARD),
       "plugin:window|set_content_protected",
       {{"label", "main"}, {"value", "yes"}},
       false,
       "invalid arguments for command plugin:window|set_content_protected: value: expected "
       "true or false"},
      {"main",
       std::string(DASHBOARD),
       "plugin:event|listen",
       {{"event", "bad event"}},
       false,
       "invalid arguments for command plugin:event|listen: event: expected a name of letters, "
       "digits, -, /, : or _"},
  };
  // This counts the probe calls expected to reach the handler, meaning every probe key that is not
  // refused, including "drop". Comparing it with runs_ shows a refusal runs nothing.
  int admitted_plugin_calls = 0;
  for (const Case& c : cases) {
    bool refused =
        c.answer.is_string() && c.answer.get<std::string>().ends_with(" not allowed by ACL");
    if (c.key.starts_with("plugin:probe|") && !refused) ++admitted_plugin_calls;
    // A case written with {} holds JSON null, so it is sent as an empty object for commands that
    // read a record.
    PageReply reply =
        app_.call(c.window, c.page, c.key, c.args.is_null() ? JsonValue::object() : c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.window << " " << c.page << " " << c.key;
    EXPECT_EQ(reply.value, c.answer) << c.window << " " << c.page << " " << c.key;
  }
  EXPECT_EQ(runs_.load(), admitted_plugin_calls) << "a refused call runs nothing";
  // This holds only if "later" was answered from its background task.
  EXPECT_TRUE(on_worker_.load());
}

// A result answers the call: its value resolves it (nothing resolves with
// null), its error's text rejects it, whether the error is a text or has one.
TEST_F(CommandBridge, AResultAnswersWithItsValueOrItsErrorsText) {
  using Answer = std::function<void(CommandResponder&)>;
  // A void success resolves with null, a value resolves with itself, and a string or TextError
  // error rejects with its text.
  const std::vector<std::pair<Answer, PageReply>> cases = {
      {[](CommandResponder& r) { r.answer(std::expected<void, std::string>()); }, {true, nullptr}},
      {[](CommandResponder& r) { r.answer(std::expected<std::string, std::string>("up")); },
       {true, "up"}},
      {[](CommandResponder& r) {
         r.answer(std::expected<int, std::string>(std::unexpected("no such thing")));
       },
       {false, "no such thing"}},
      {[](CommandResponder& r) {
         r.answer(std::expected<void, base::TextError>(
             std::unexpected(base::TextError("the window is gone"))));
       },
       {false, "the window is gone"}},
  };
  for (const auto& [answer, expected] : cases) {
    std::promise<PageReply> answered;
    std::future<PageReply> reply = answered.get_future();
    // The responder is built directly on the app's backend; its callback fulfils a promise because
    // it may run on another thread.
    CommandResponder responder(
        app_.app().shared_state()->backend,
        [&answered](bool ok, JsonValue value) {
          answered.set_value({ok, std::move(value)});
        },
        "plugin:probe|run");
    answer(responder);
    // ASSERT stops the test before reply.get() could block forever on an answer that never comes.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const PageReply got = reply.get();
    EXPECT_EQ(got.ok, expected.ok) << expected.value;
    EXPECT_EQ(got.value, expected.value);
  }
}

TEST_F(CommandBridge, APageOfTheFocusWindowIsRefusedEverything) {
  // Every granted key is tried from both a dashboard page and local content of "focus".
  for (const std::string& key : GRANTED) {
    for (std::string_view page : {DASHBOARD, std::string_view("local")}) {
      PageReply reply = app_.call("focus", page, key);
      EXPECT_FALSE(reply.ok) << key;
      EXPECT_EQ(reply.value, "Command " + key + " not allowed by ACL");
    }
  }
  // No run and still two windows show that no refused call had any effect, such as opening a
  // window.
  EXPECT_EQ(runs_.load(), 0);
  EXPECT_EQ(app_.backend().windows().size(), 2u);
}

TEST_F(CommandBridge, ContentProtectionIsKeptAsWindowState) {
  // The flag set on "focus" must show both in the app's window state and in the backend. "main"
  // stays unprotected.
  auto reply = app_.call("main", std::string(DASHBOARD), "plugin:window|set_content_protected",
                         {{"label", "focus"}, {"value", true}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(is_content_protected(*find_window_by_label(app_.app(), "focus")));
  EXPECT_TRUE(app_.backend().window_info("focus")->content_protected);
  EXPECT_FALSE(app_.backend().window_info("main")->content_protected);
}

TEST_F(CommandBridge, FocusIsGivenOnlyToAVisibleWindowThatIsNotMinimized) {
  // The call to focus a minimized window still answers ok, but focus does not move; once the
  // window is restored, the same call focuses it.
  ASSERT_TRUE(app_.backend().set_minimized("main", true));
  ASSERT_TRUE(
      app_.call("main", std::string(DASHBOARD), "plugin:window|set_focus", {{"label", "main"}}).ok);
  EXPECT_FALSE(app_.backend().window_info("main")->focused);
  ASSERT_TRUE(app_.backend().set_minimized("main", false));
  ASSERT_TRUE(
      app_.call("main", std::string(DASHBOARD), "plugin:window|set_focus", {{"label", "main"}}).ok);
  EXPECT_TRUE(app_.backend().window_info("main")->focused);
  EXPECT_FALSE(app_.backend().window_info("focus")->focused);
}

TEST_F(CommandBridge, ListenAndEmitReachThePageCallback) {
  // listen answers with a listener id. The handler number 42 is the page callback that deliveries
  // are tagged with.
  auto id = app_.call("main", std::string(DASHBOARD), "plugin:event|listen",
                      {{"event", "corvane-event"}, {"target", {{"kind", "Any"}}}, {"handler", 42}});
  ASSERT_TRUE(id.ok) << id.value;
  JsonValue payload = {{"name", "ping"}, {"payload", {1, 2}}};
  ASSERT_TRUE(app_.call("main", std::string(DASHBOARD), "plugin:event|emit",
                        {{"event", "corvane-event"}, {"payload", payload}})
                  .ok);
  // sync lets the backend finish queued deliveries before the window's record is read.
  app_.backend().sync();
  auto delivered = app_.backend().window_info("main")->delivered;
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 42u);
  EXPECT_EQ(delivered[0].second,
            (JsonValue{{"event", "corvane-event"}, {"id", id.value}, {"payload", payload}}));

  // After unlisten with that id, a further emit adds no delivery, so the count stays at 1.
  ASSERT_TRUE(app_.call("main", std::string(DASHBOARD), "plugin:event|unlisten",
                        {{"event", "corvane-event"}, {"eventId", id.value}})
                  .ok);
  ASSERT_TRUE(
      app_.call("main", std::string(DASHBOARD), "plugin:event|emit", {{"event", "corvane-event"}})
          .ok);
  app_.backend().sync();
  EXPECT_EQ(app_.backend().window_info("main")->delivered.size(), 1u);
}

TEST_F(CommandBridge, CreateWebviewWindowTakesTheLabelAtTheFirstAnswer) {
  // "focus" is open already; a new label is taken at the first answer and a
  // second creation with it is refused, whether or not the window is built.
  JsonValue options = {{"label", "pip"},     {"url", "https://app.test.example/focus"},
                       {"title", "Talvion"}, {"width", 400.5},
                       {"height", 640},      {"minWidth", 360},
                       {"minHeight", 360},   {"alwaysOnTop", true},
                       {"focus", true},      {"userAgent", "UA TalvionDesktop/0.1.0"}};
  const std::string key = "plugin:webview|create_webview_window";
  // The first call answers ok with null before the window exists. The second, with the same label,
  // is refused at once because the label was taken at the first answer.
  auto first = app_.call("main", std::string(DASHBOARD), key, {{"options", options}});
  auto second = app_.call("main", std::string(DASHBOARD), key, {{"options", options}});
  EXPECT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, nullptr);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "a window with the label \"pip\" already exists");
  // A label that an open window already holds is refused the same way.
  auto taken = app_.call("main", std::string(DASHBOARD), key,
                         {{"options", {{"label", "focus"}, {"url", "https://x.example/"}}}});
  EXPECT_EQ(taken.value, "a window with the label \"focus\" already exists");

  // The window is built after the answer; this polls up to 200 times 5 ms, about one second.
  for (int i = 0; i < 200 && !app_.backend().window_info("pip"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto info = app_.backend().window_info("pip");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->address, "https://app.test.example/focus");
  // The width 400.5 shows up as 401 physical pixels, while the height of 640 is kept as is.
  EXPECT_EQ(info->content_size, (PhysicalSize{401, 640}));
  EXPECT_TRUE(info->always_on_top);
  EXPECT_EQ(info->user_agent, "UA TalvionDesktop/0.1.0");
  // Page API scripts in every page view: transport, bridge, core API first.
  ASSERT_GE(info->start_scripts.size(), 6u);
  EXPECT_NE(info->start_scripts[1].find("__TALVION_INTERNALS__"), std::string::npos);
  EXPECT_NE(info->start_scripts[2].find("PageShellApi"), std::string::npos);
}

TEST_F(CommandBridge, AFailedWindowBuildGivesTheLabelBack) {
  const std::string key = "plugin:webview|create_webview_window";
  JsonValue args = {{"options", {{"label", "pip"}, {"url", "https://app.test.example/focus"}}}};
  // The next build fails, yet the call answers ok because the build runs after the answer.
  app_.backend().fail_next_window("no display");
  EXPECT_TRUE(app_.call("main", std::string(DASHBOARD), key, args).ok);
  // The build fails on a worker; then the label is free for the next try.
  PageReply again;
  // Retries run until the failed build has released "pip", for at most about one second, and then
  // the label is free again.
  for (int i = 0; i < 200; ++i) {
    again = app_.call("main", std::string(DASHBOARD), key, args);
    if (again.ok) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(again.ok) << again.value;
  for (int i = 0; i < 200 && !app_.backend().window_info("pip"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(app_.backend().window_info("pip").has_value());
}

TEST_F(CommandBridge, CreateWebviewWindowRejectsBadOptions) {
  const std::string key = "plugin:webview|create_webview_window";
  const std::vector<std::pair<JsonValue, std::string>> cases = {
      {JsonValue::object(), "options: expected a record"},
      {{{"options", {{"url", "https://a.example/"}}}},
       "options.label: expected a label of letters, digits, -, /, : or _"},
      {{{"options", {{"label", "x"}, {"url", "/relative"}}}},
       "options.url: relative URL without a base"},
      {{{"options", {{"label", "x"}, {"url", "https://a.example/"}, {"width", "wide"}}}},
       "options.width: expected a number not below 0"},
  };
  // Each bad option is reported as "invalid arguments for command <key>: <detail>", where the
  // detail carries the "options." prefix of the nested reader.
  for (const auto& [args, detail] : cases) {
    auto reply = app_.call("main", std::string(DASHBOARD), key, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "invalid arguments for command " + key + ": " + detail);
  }
  // None of the rejected cases leaves a window "x" behind.
  EXPECT_FALSE(app_.backend().window_info("x").has_value());
}

}  // namespace
}  // namespace talvion::platform
