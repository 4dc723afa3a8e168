// The application's life on the headless backend: plugin set-up, the
// start-up hook, event delivery order, destroy requests and the end.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <mutex>

#include "headless_app.h"
#include "platform/page_events.h"
#include "platform/runtime.h"

namespace talvion::platform {
namespace {

using testing::HeadlessApp;
using testing::make_context;

// A log that the loop thread writes and the test reads.
struct Log {
  // Both add and take lock, so take returns a copy that can be compared while the loop thread may
  // still be writing.
  std::mutex lock;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    return lines;
  }
};

// Every callback captures log by reference, so the log must outlive the application. setup logs
// before it fails, and only Resized events are logged.
ShellPlugin logging_plugin(std::string name, Log& log, bool fail_setup = false) {
  ShellPlugin plugin;
  plugin.name = name;
  plugin.setup = [name, &log,
                  fail_setup](const ApplicationHandle&) -> std::expected<void, std::string> {
    log.add(name + ".setup");
    if (fail_setup) return std::unexpected(std::string("no settings"));
    return {};
  };
  plugin.on_window_event = [name, &log](const ShellWindow&, const WindowEvent& event) {
    if (std::holds_alternative<Resized>(event)) log.add(name + ".resize");
  };
  plugin.on_exit = [name, &log](const ApplicationHandle&) { log.add(name + ".exit"); };
  return plugin;
}

TEST(Application, PluginSetUpRunsInOrderAndAFailureNamesThePlugin) {
  auto backend = install_headless_backend();
  backend->record_exit_instead(true);
  Log log;
  // Set-up follows the order of add_plugin and stops at the first failure, so window-state is
  // never set up.
  auto builder = new_application_builder();
  add_plugin(builder, logging_plugin("notification", log));
  add_plugin(builder, logging_plugin("updater", log, /*fail_setup=*/true));
  add_plugin(builder, logging_plugin("window-state", log));
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  bool hook_ran = false;
  // The hook owns the shared int, so once watch has expired the unrun hook has been released.
  set_startup_hook(builder,
                   [owned = std::move(owned),
                    &hook_ran](RunningApplication&) -> std::expected<void, std::string> {
                     hook_ran = true;
                     return {};
                   });

  auto result = run_application(std::move(builder), make_context({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ApplicationError::Kind::PluginSetup);
  // The subject is "plugins." followed by the failing plugin's name, and the debug form also
  // carries the setup's message.
  EXPECT_EQ(result.error().subject(), "plugins.updater");
  EXPECT_EQ(result.error().debug_form(), R"(PluginSetup("plugins.updater", "no settings"))");
  EXPECT_EQ(log.take(), (std::vector<std::string>{"notification.setup", "updater.setup"}));
  EXPECT_FALSE(hook_ran);
  EXPECT_TRUE(watch.expired()) << "the start-up hook discarded unrun must be released";
  // A set-up failure records no exit status.
  EXPECT_FALSE(backend->exit_status().has_value());
}

TEST(Application, StartUpHookRunsOnceOnTheMainThreadAndIsReleased) {
  HeadlessApp app;
  auto builder = new_application_builder();
  auto replaced = std::make_shared<int>(0);
  std::weak_ptr<int> replaced_watch = replaced;
  // This hook's capture keeps the int alive after reset, until the hook is replaced.
  set_startup_hook(builder, [replaced](RunningApplication&) -> std::expected<void, std::string> {
    ADD_FAILURE() << "a replaced hook must not run";
    return {};
  });
  replaced.reset();
  EXPECT_FALSE(replaced_watch.expired());

  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  int runs = 0;
  std::thread::id hook_thread;
  auto run_builder = std::move(builder);
  // Setting a hook again on the moved builder replaces the first one; this hook checks that the
  // replaced hook was already released by the time it runs.
  set_startup_hook(run_builder,
                   [&, owned = std::move(owned)](
                       RunningApplication& running) -> std::expected<void, std::string> {
                     EXPECT_TRUE(replaced_watch.expired()) << "a replaced hook is released";
                     ++runs;
                     hook_thread = std::this_thread::get_id();
                     auto built = testing::open_window(running.handle(), "main");
                     if (!built) return std::unexpected(built.error().display_text());
                     return {};
                   });
  app.run(std::move(run_builder), make_context({}));
  ASSERT_TRUE(app.backend().wait_until_started());
  app.backend().sync();
  EXPECT_EQ(runs, 1);
  // The hook runs on the thread HeadlessApp reports as the main thread.
  EXPECT_EQ(hook_thread, app.main_thread());
  EXPECT_TRUE(watch.expired()) << "the hook is released once it has run";
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  EXPECT_TRUE(app.finish().has_value());
  // Closing the window ends the application without running the hook a second time.
  EXPECT_EQ(runs, 1);
}

TEST(Application, WindowEventsReachPagesThenPluginsThenHooks) {
  Log log;  // outlives the application, whose exit steps write to it
  HeadlessApp app;
  auto builder = new_application_builder();
  add_plugin(builder, logging_plugin("first", log));
  add_plugin(builder, logging_plugin("second", log));
  HeadlessBackend* backend = &app.backend();
  // Counting the main window's page deliveries from inside a hook shows that the page got the
  // event before the hooks ran.
  add_window_event_hook(builder, [&log, backend](const ShellWindow& window, const WindowEvent& e) {
    if (!std::holds_alternative<Resized>(e)) return;
    log.add("hook saw " + std::to_string(backend->window_info(window.label())->delivered.size()) +
            " page deliveries");
  });
  add_window_event_hook(builder, [&log](const ShellWindow&, const WindowEvent& e) {
    if (std::holds_alternative<Resized>(e)) log.add("second hook");
  });
  // The context allows plugin:event|listen, so the dashboard page can subscribe handler 9 to
  // resize events for any target.
  app.start(std::move(builder), make_context({"plugin:event|listen"}));
  auto listened =
      app.call("main", testing::DASHBOARD, "plugin:event|listen",
               {{"event", "talvion://resize"}, {"target", {{"kind", "Any"}}}, {"handler", 9}});
  ASSERT_TRUE(listened.ok) << listened.value;

  ASSERT_TRUE(app.backend().raise_resize("main", {1000, 700}));
  // For one resize, plugins run in the order they were added and hooks after them in their order,
  // with the page delivery already done.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"first.setup", "second.setup", "first.resize",
                                                  "second.resize", "hook saw 1 page deliveries",
                                                  "second hook"}));
  auto delivered = app.backend().window_info("main")->delivered;
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 9u);
  // The page's payload carries the new size.
  EXPECT_EQ(delivered[0].second["payload"], (JsonValue{{"width", 1000}, {"height", 700}}));
}

TEST(Application, DestroyRequestsRunAfterTheHookAndTheEndComesAfterTheExitSteps) {
  Log log;  // outlives the application, whose exit steps write to it
  HeadlessApp app;
  auto builder = new_application_builder();
  add_plugin(builder, logging_plugin("window-state", log));
  HeadlessBackend* backend = &app.backend();
  // Like the shell's listener: a close attempt of "main" takes "focus" along.
  add_window_event_hook(builder, [&log](const ShellWindow& window, const WindowEvent& event) {
    if (std::holds_alternative<Destroyed>(event)) log.add(window.label() + " destroyed");
    if (!std::holds_alternative<CloseRequested>(event) || window.label() != "main") return;
    auto focus = find_window_by_label(window.app_handle(), "focus");
    ASSERT_TRUE(focus.has_value());
    EXPECT_TRUE(destroy_window(*focus).has_value());
    EXPECT_TRUE(find_window_by_label(window.app_handle(), "focus").has_value())
        << "a destroy request is carried out after the hook has returned";
    log.add("main close attempt handled");
  });
  ShellPlugin exit_probe;
  exit_probe.name = "probe";
  // Logs how many windows remain and whether an exit status had already been recorded when the
  // exit steps run.
  exit_probe.on_exit = [&log, backend](const ApplicationHandle& handle) {
    log.add("exit step, windows left " + std::to_string(open_windows_by_label(handle).size()) +
            (backend->exit_status() ? ", ended already" : ""));
  };
  add_plugin(builder, std::move(exit_probe));
  app.start(std::move(builder), make_context({}), {"main", "focus"});

  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());
  // Both destroyed events follow the hook's return, and exit steps run in plugin order after the
  // last window closes but before status 0 is recorded.
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "window-state.setup", "main close attempt handled", "main destroyed",
                            "focus destroyed", "window-state.exit", "exit step, windows left 0"}));
  EXPECT_EQ(app.backend().exit_status(), 0);
}

TEST(Application, APageListeningForCloseRequestedHoldsTheCloseBack) {
  HeadlessApp app;
  app.start(new_application_builder(),
            make_context({"plugin:event|listen", "plugin:event|unlisten"}));
  // A page listening for close-requested on main holds the close back until it unlistens with the
  // id that listen returned.
  auto id = app.call("main", testing::DASHBOARD, "plugin:event|listen",
                     {{"event", "talvion://close-requested"},
                      {"target", {{"kind", "Window"}, {"label", "main"}}},
                      {"handler", 1}});
  ASSERT_TRUE(id.ok) << id.value;
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  app.backend().sync();
  EXPECT_TRUE(app.backend().window_info("main").has_value()) << "the close is held back";

  ASSERT_TRUE(app.call("main", testing::DASHBOARD, "plugin:event|unlisten",
                       {{"event", "talvion://close-requested"}, {"eventId", id.value}})
                  .ok);
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  EXPECT_TRUE(app.finish().has_value());
  EXPECT_EQ(app.backend().exit_status(), 0);
}

TEST(Application, GeometryFromAWorkerIsPhysicalAndPostedToTheLoop) {
  HeadlessApp app;
  app.backend().set_scale_factor(1.5);
  // The left monitor lies at negative x, so the position -500,20 set below is on it.
  app.backend().set_monitors(
      {{"left", {-1920, 0}, {1920, 1080}, 1.0}, {"right", {0, 0}, {2560, 1440}, 1.5}});
  app.start(new_application_builder(), make_context({}));
  auto window = find_window_by_label(app.app(), "main");
  ASSERT_TRUE(window.has_value());

  std::promise<std::string> report;
  // Geometry is read and set from a background task, and the calls deal in physical pixels.
  spawn_background_task([&] {
    std::string out;
    auto size = window_content_size(*window);
    out += std::to_string(size->width) + "x" + std::to_string(size->height);
    // The requested 100x100 is below the minimum, so the size read back afterwards is the minimum,
    // not the request.
    EXPECT_TRUE(set_window_outer_position(*window, {-500, 20}).has_value());
    EXPECT_TRUE(set_window_physical_content_size(*window, {100, 100}).has_value());
    auto position = window_outer_position(*window).value_or(std::nullopt);
    auto clamped = window_content_size(*window);
    out += position ? " " + std::to_string(position->x) + "," + std::to_string(position->y)
                    : " unknown";
    out += " " + std::to_string(clamped->width) + "x" + std::to_string(clamped->height);
    out += " monitors " + std::to_string(list_monitors(*window)->size());
    out += *window_is_maximized(*window) || *window_is_minimized(*window) ? " state" : " normal";
    report.set_value(out);
  });
  // 1280x800 logical at 1.5; the minimum 180x260 logical holds the shrink.
  EXPECT_EQ(report.get_future().get(), "1920x1200 -500,20 270x390 monitors 2 normal");
}

TEST(Application, PrepareApplicationExitHidesTheWindowsWithoutWaiting) {
  HeadlessApp app;
  app.start(new_application_builder(), make_context({}), {"main", "focus"});
  std::promise<void> done;
  // prepare_application_exit is called from a worker and returns without waiting. After sync,
  // every window, main and focus alike, must be hidden.
  spawn_background_task([&] {
    prepare_application_exit(app.app());
    done.set_value();
  });
  done.get_future().get();
  app.backend().sync();
  for (const auto& window : app.backend().windows()) EXPECT_FALSE(window.visible) << window.label;
}

TEST(Application, EndsTheProcessWithStatusZeroAfterTheLastWindow) {
  // The threadsafe style runs the body in a freshly started process, which matters because the
  // body starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto backend = install_headless_backend();
        auto builder = new_application_builder();
        set_startup_hook(builder,
                         [](RunningApplication& running) -> std::expected<void, std::string> {
                           if (!testing::open_window(running.handle(), "main")) std::abort();
                           return {};
                         });
        std::thread closer([backend] {
          backend->wait_until_started();
          backend->raise_close_attempt("main");
        });
        closer.detach();
        (void)run_application(std::move(builder), make_context({}));
        std::abort();  // not reached: the process ends inside run_application
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvion::platform
