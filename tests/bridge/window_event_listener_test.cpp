// The window-event listener on the headless backend: the close sequences of
// the main and the focus window, the labels it ignores, and a state folder
// that cannot be written.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "window_state_harness.h"

namespace talvion::bridge {
namespace {

using testing::HeadlessApp;
using testing::StateFolder;

// The kinds of event each window saw, as "<label> <kind>".
struct EventLog {
  std::mutex lock;
  std::vector<std::string> lines;
  platform::WindowEventHook hook() {
    return [this](const platform::ShellWindow& window, const platform::WindowEvent& event) {
      const bool close = std::holds_alternative<platform::CloseRequested>(event);
      if (!close && !std::holds_alternative<platform::Destroyed>(event)) return;
      std::lock_guard guard(lock);
      lines.push_back(window.label() + (close ? " close" : " destroyed"));
    };
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    return lines;
  }
};

TEST(WindowEventListener, MainClosedWithFocusOpenSavesFocusAndEndsTheApplication) {
  StateFolder folder;
  EventLog log;
  HeadlessApp app;
  auto builder = testing::shell_builder();
  platform::add_window_event_hook(builder, log.hook());
  app.start(std::move(builder), testing::shell_context());
  ASSERT_FALSE(folder.exists());

  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  const auto focus = app.backend().window_info("focus");
  ASSERT_TRUE(focus);
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());

  EXPECT_EQ(app.backend().exit_status(), 0);
  EXPECT_TRUE(app.backend().windows().empty());
  // The focus window went without a close attempt of its own.
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{"main close", "main destroyed", "focus destroyed"}));
  // First run: the folder was created and the file holds the focus window's
  // content size and outer position, in fourteen lines without a final
  // line break.
  const std::string expected =
      "{\n  \"focus\": {\n    \"width\": 360,\n    \"height\": 640,\n"
      "    \"x\": " +
      std::to_string(focus->outer_position.x) +
      ",\n    \"y\": " + std::to_string(focus->outer_position.y) +
      ",\n    \"prev_x\": 0,\n    \"prev_y\": 0,\n"
      "    \"maximized\": false,\n    \"visible\": true,\n"
      "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}";
  EXPECT_EQ(folder.read(), expected);
  EXPECT_EQ(std::ranges::count(expected, '\n'), 13);
}

TEST(WindowEventListener, MainClosedWithoutFocusWritesTheEmptyTable) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());
  EXPECT_EQ(app.backend().exit_status(), 0);
  EXPECT_EQ(folder.read(), "{}");
}

TEST(WindowEventListener, FocusClosedAloneIsSavedAndComesBackAtItsSavedGeometry) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  const auto placed = app.backend().window_info("focus")->outer_position;
  ASSERT_TRUE(app.backend().raise_move("focus", {300, 200}));
  ASSERT_TRUE(app.backend().raise_resize("focus", {500, 700}));
  app.backend().sync();
  ASSERT_TRUE(app.backend().raise_close_attempt("focus"));
  app.backend().sync();

  EXPECT_FALSE(app.backend().window_info("focus"));
  EXPECT_TRUE(app.backend().window_info("main"));
  auto table = testing::facility_of(app.app())->table();
  ASSERT_TRUE(table.contains("focus"));
  // The move is tracked: prev_x and prev_y hold where the platform placed it.
  const SavedWindowState want{500, 700, 300, 200, placed.x, placed.y};
  EXPECT_EQ(table.at("focus"), want);
  EXPECT_EQ(folder.read(), testing::record_text("focus", table.at("focus")));

  // Opened again at another requested size: the saved geometry wins.
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 800, 800));
  app.backend().sync();
  const auto again = *app.backend().window_info("focus");
  EXPECT_EQ(again.content_size, (platform::PhysicalSize{500, 700}));
  EXPECT_EQ(again.outer_position, (platform::PhysicalPosition{300, 200}));
}

TEST(WindowEventListener, MainCloseHeldBackByAPageStillTakesTheFocusWindow) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context({"plugin:event|listen"}));
  const auto listened = app.call("main", "local", "plugin:event|listen",
                                 {{"event", "talvion://close-requested"},
                                  {"target", {{"kind", "Window"}, {"label", "main"}}},
                                  {"handler", 1}});
  ASSERT_TRUE(listened.ok) << listened.value;
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  app.backend().sync();
  EXPECT_TRUE(app.backend().window_info("main"));
  EXPECT_FALSE(app.backend().window_info("focus"));
  EXPECT_TRUE(testing::facility_of(app.app())->table().contains("focus"));
  EXPECT_EQ(folder.read(),
            testing::record_text("focus", testing::facility_of(app.app())->table().at("focus")));
}

// The session asks the application to end (a termination signal): the
// windows go as when the main window is closed, main first, so the focus
// window's live geometry is saved; a page that holds closes back cannot
// keep the application running.
TEST(WindowEventListener, AnEndRequestSavesTheFocusWindowAndEndsTheApplication) {
  StateFolder folder;
  EventLog log;
  HeadlessApp app;
  auto builder = testing::shell_builder();
  platform::add_window_event_hook(builder, log.hook());
  app.start(std::move(builder), testing::shell_context({"plugin:event|listen"}));
  const auto listened = app.call(
      "main", "local", "plugin:event|listen",
      {{"event", "talvion://close-requested"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
  ASSERT_TRUE(listened.ok) << listened.value;
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  const auto placed = app.backend().window_info("focus")->outer_position;
  ASSERT_TRUE(app.backend().raise_move("focus", {321, 123}));
  ASSERT_TRUE(app.backend().raise_end_request());
  ASSERT_TRUE(app.finish().has_value());

  EXPECT_EQ(app.backend().exit_status(), 0);
  EXPECT_TRUE(app.backend().windows().empty());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"main destroyed", "focus destroyed"}));
  EXPECT_EQ(folder.read(),
            testing::record_text("focus", SavedWindowState{360, 640, 321, 123, placed.x, placed.y,
                                                           false, true, true, false}));
}

TEST(WindowEventListener, OtherLabelsAndOtherEventsDoNothing) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context(),
            {"main", "Main", "main ", "focus1", "FOCUS"});
  ASSERT_TRUE(app.backend().raise_resize("main", {900, 700}));
  ASSERT_TRUE(app.backend().raise_move("main", {10, 10}));
  for (const char* label : {"Main", "main ", "focus1", "FOCUS"}) {
    ASSERT_TRUE(app.backend().raise_close_attempt(label)) << label;
  }
  app.backend().sync();
  EXPECT_FALSE(folder.exists());
  EXPECT_TRUE(app.backend().window_info("main"));
}

TEST(WindowEventListener, UnwritableStateFolderStillLetsTheWindowsClose) {
  StateFolder folder;
  // The config home is a regular file: no folder can be made below it.
  const auto blocker = folder.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  const ::talvion::testing::ScopedEnv config_home("XDG_CONFIG_HOME", blocker.string());
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());
  EXPECT_EQ(app.backend().exit_status(), 0);
  EXPECT_TRUE(app.backend().windows().empty());
}

}  // namespace
}  // namespace talvion::bridge
