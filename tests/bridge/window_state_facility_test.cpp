// The window-state facility on the headless backend: restore rules, capture
// and tracking rules, the denied main window, bad files, the page commands,
// and a save on the loop while a restore waits for the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <tuple>

#include "bridge/window_state_geometry.h"
#include "platform/window_core.h"
#include "window_state_harness.h"

namespace talvion::bridge {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using testing::HeadlessApp;
using testing::StateFolder;

std::string focus_file(const SavedWindowState& record) {
  return testing::record_text("focus", record);
}

// Fields in order are width, height, x, y, prev_x, prev_y and maximized. Visible and decorated are
// fixed to true and fullscreen to false.
SavedWindowState record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                        std::int32_t px = 0, std::int32_t py = 0, bool maximized = false) {
  return SavedWindowState{w, h, x, y, px, py, maximized, true, true, false};
}

// The saved position is applied only when the saved rectangle overlaps a monitor, and the right
// and bottom edges are exclusive. At x 1920 the window starts exactly where the left monitor ends,
// so it misses. At (-499, -599) a 500 by 600 window reaches (1, 1), one pixel inside, so the
// position is applied.
TEST(WindowStateRestore, SavedRecordAgainstMonitors) {
  const platform::Monitor left{"left", {0, 0}, {1920, 1080}, 1.0};
  const platform::Monitor right{"right", {1920, 0}, {1280, 1024}, 1.0};
  struct Case {
    const char* name;
    SavedWindowState saved;
    std::vector<platform::Monitor> monitors;
    std::optional<PhysicalPosition> want_position;  // none: where the platform placed it
  };
  // For a maximized record the overlap test uses x and y, here (100, 100), which lie on the
  // monitor. The window is then placed at prev_x and prev_y, (3000, 40), even though that spot is
  // off every monitor.
  const Case cases[] = {
      {"on a monitor", record(500, 600, 200, 100), {left}, PhysicalPosition{200, 100}},
      {"on the second monitor",
       record(500, 600, 2000, 100),
       {left, right},
       PhysicalPosition{2000, 100}},
      {"monitor removed", record(500, 600, 2000, 100), {left}, std::nullopt},
      {"left edge on the right edge", record(500, 600, 1920, 100), {left}, std::nullopt},
      {"top edge on the bottom edge", record(500, 600, 100, 1080), {left}, std::nullopt},
      {"one corner inside, most off screen",
       record(500, 600, -499, -599),
       {left},
       PhysicalPosition{-499, -599}},
      {"maximized: moved to prev, tested at x and y",
       record(500, 600, 100, 100, 3000, 40, true),
       {left},
       PhysicalPosition{3000, 40}},
      {"maximized off monitor: not moved",
       record(500, 600, 5000, 100, 10, 10, true),
       {left},
       std::nullopt},
  };
  // Each case gets a fresh folder and application, so no record carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateFolder folder;
    folder.write(focus_file(c.saved));
    HeadlessApp app;
    app.backend().set_monitors(c.monitors);
    ASSERT_TRUE(testing::start_with_focus(app));
    const auto info = *app.backend().window_info("focus");
    // The saved size wins over the requested one, whether or not the
    // position was applied.
    EXPECT_EQ(info.content_size, (PhysicalSize{500, 600}));
    // A maximized record never reopens the window maximized.
    EXPECT_FALSE(info.maximized);
    if (c.want_position) {
      EXPECT_EQ(info.outer_position, *c.want_position);
    } else {
      // When no position is applied, the test only checks that the window did not land on the
      // saved spot, since the platform picks the actual place.
      EXPECT_NE(info.outer_position, (PhysicalPosition{c.saved.x, c.saved.y}));
    }
  }
}

// A record equal to the default counts as absent. The window keeps its requested 360 by 640, and
// the table takes the window's real geometry.
TEST(WindowStateRestore, DefaultRecordIsReplacedByTheWindowsGeometry) {
  StateFolder folder;
  folder.write(focus_file(SavedWindowState{}));
  HeadlessApp app;
  ASSERT_TRUE(testing::start_with_focus(app));
  const auto info = *app.backend().window_info("focus");
  EXPECT_EQ(info.content_size, (PhysicalSize{360, 640}));
  EXPECT_EQ(testing::facility_of(app.app())->table().at("focus"),
            record(360, 640, info.outer_position.x, info.outer_position.y));
}

// The main window's record is read from the file but never applied on start. Resizes of main are
// not tracked, so the table keeps the loaded record until the close.
TEST(WindowStateRestore, MainRecordIsLoadedAndRefreshedButNeverApplied) {
  StateFolder folder;
  folder.write(testing::record_text("main", record(100, 100, 500, 500)));
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  const auto opened = *app.backend().window_info("main");
  EXPECT_NE(opened.content_size, (PhysicalSize{100, 100}));
  EXPECT_NE(opened.outer_position, (PhysicalPosition{500, 500}));

  // Not tracked (denied), but refreshed from the open window at the save.
  ASSERT_TRUE(app.backend().raise_resize("main", {1000, 700}));
  app.backend().sync();
  EXPECT_EQ(testing::facility_of(app.app())->table().at("main"), record(100, 100, 500, 500));
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());
  // At the save, main's size and position are read from the window. prev_x and prev_y come out as
  // 0 because the record never went through a tracked move.
  EXPECT_EQ(folder.read(), testing::record_text("main", record(1000, 700, opened.outer_position.x,
                                                               opened.outer_position.y)));
}

// A window whose operations all fail: its application is gone.
platform::ShellWindow unreachable_window(std::string label) {
  // The core's app state is an empty weak pointer and the id 999 names no window, so every window
  // operation fails.
  return platform::ShellWindow(
      std::make_shared<platform::WindowCore>(std::weak_ptr<platform::AppState>{}, label, 999));
}

TEST(WindowStateRestore, FailingWindowOperationsKeepTheRecordOrAddTheDefault) {
  StateFolder folder;
  folder.write(focus_file(record(500, 600, 200, 100)));
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  auto facility = testing::facility_of(app.app());
  // With a record the restore stops at the monitor list; without one, at
  // the content size, and the default record takes the label.
  window_state_window_created(*facility, unreachable_window("focus"));
  window_state_window_created(*facility, unreachable_window("other"));
  EXPECT_FALSE(restore_window_state(*facility, unreachable_window("focus"),
                                    WINDOW_STATE_MASK_SIZE_POSITION));
  // A failed capture returns false and leaves the out-record untouched.
  SavedWindowState kept;
  EXPECT_FALSE(
      capture_window_state(unreachable_window("focus"), kept, WINDOW_STATE_MASK_SIZE_POSITION));
  EXPECT_EQ(kept, SavedWindowState{});
  EXPECT_EQ(facility->table(), (WindowStateTable{{"focus", record(500, 600, 200, 100)},
                                                 {"other", SavedWindowState{}}}));
}

// Resizes are ignored in both the maximized and the minimized state. A move of a maximized window
// is tracked: x and y become (0, 0), and the old (200, 100) shifts into prev_x and prev_y.
TEST(WindowStateTracking, MaximizedAndMinimizedWindowsKeepTheirLastTrackedGeometry) {
  struct Case {
    const char* name;
    bool maximize;
    bool move_tracked;  // a move of a maximized window is tracked, of a minimized one not
  };
  for (const Case& c : {Case{"maximized", true, true}, Case{"minimized", false, false}}) {
    SCOPED_TRACE(c.name);
    StateFolder folder;
    folder.write(focus_file(record(500, 600, 200, 100)));
    HeadlessApp app;
    ASSERT_TRUE(testing::start_with_focus(app));
    ASSERT_TRUE(c.maximize ? app.backend().set_maximized("focus", true)
                           : app.backend().set_minimized("focus", true));
    ASSERT_TRUE(app.backend().raise_resize("focus", {1920, 1080}));
    ASSERT_TRUE(app.backend().raise_move("focus", {0, 0}));
    app.backend().sync();
    // The close attempt and the saves take nothing from the window.
    ASSERT_TRUE(app.backend().raise_close_attempt("main"));
    ASSERT_TRUE(app.finish().has_value());
    EXPECT_EQ(folder.read(), focus_file(c.move_tracked ? record(500, 600, 0, 0, 200, 100)
                                                       : record(500, 600, 200, 100)));
  }
}

// Inside the RestoreMark scope, tracking is off. At the close, the capture sees a width of 0 and
// keeps the saved 500 by 600 whole, so the reported height of 500 is dropped too. The new position
// (300, 300) is still taken.
TEST(WindowStateTracking, CaptureKeepsTheSizeWhenTheWindowReportsAZero) {
  StateFolder folder;
  folder.write(focus_file(record(500, 600, 200, 100)));
  HeadlessApp app;
  ASSERT_TRUE(testing::start_with_focus(app));
  {
    // Not tracked, so the record and the window now differ.
    RestoreMark restoring(*testing::facility_of(app.app()));
    ASSERT_TRUE(app.backend().raise_resize("focus", {0, 500}));
    ASSERT_TRUE(app.backend().raise_move("focus", {300, 300}));
    app.backend().sync();
  }
  ASSERT_TRUE(app.backend().raise_close_attempt("main"));
  ASSERT_TRUE(app.finish().has_value());
  EXPECT_EQ(folder.read(), focus_file(record(500, 600, 300, 300)));
}

TEST(WindowStateTracking, ResizesAndMovesDuringARestoreAreIgnored) {
  StateFolder folder;
  HeadlessApp app;
  ASSERT_TRUE(testing::start_with_focus(app));
  auto facility = testing::facility_of(app.app());
  const SavedWindowState before = facility->table().at("focus");
  {
    // The table stays unchanged only while the mark is alive. After the scope ends, the same
    // resize is tracked again.
    RestoreMark restoring(*facility);
    ASSERT_TRUE(app.backend().raise_resize("focus", {700, 700}));
    ASSERT_TRUE(app.backend().raise_move("focus", {9, 9}));
    app.backend().sync();
    EXPECT_EQ(facility->table().at("focus"), before);
  }
  ASSERT_TRUE(app.backend().raise_resize("focus", {700, 700}));
  app.backend().sync();
  EXPECT_EQ(facility->table().at("focus").width, 700u);
}

// Where the window system tells no positions (Wayland), no position is
// ever written that was not read: a stored one stays, through the window's
// moves and every save; a record made there places nothing in a later run
// on a system that tells positions, while its size still applies.
TEST(WindowStateRestore, WhereNoPositionIsToldNoneIsWritten) {
  // Run 1: with positions unknown, the resize to 700 by 650 is stored. The move is ignored, so x,
  // y, prev_x and prev_y stay 200, 100, 7 and 9.
  StateFolder folder;
  folder.write(focus_file(record(500, 600, 200, 100, 7, 9)));
  {
    HeadlessApp app;
    app.backend().set_positions_known(false);
    ASSERT_TRUE(testing::start_with_focus(app));
    ASSERT_TRUE(app.backend().raise_resize("focus", {700, 650}));
    ASSERT_TRUE(app.backend().raise_move("focus", {0, 0}));
    app.backend().sync();
    ASSERT_TRUE(app.backend().raise_close_attempt("main"));
    ASSERT_TRUE(app.finish().has_value());
    EXPECT_EQ(folder.read(), focus_file(record(700, 650, 200, 100, 7, 9)));
  }

  // Run 2 starts with no file, so the focus record is built from scratch. It gets UNKNOWN_POSITION
  // in all four position fields.
  std::filesystem::remove(folder.file());
  {
    HeadlessApp app;
    app.backend().set_positions_known(false);
    app.start(testing::shell_builder(), testing::shell_context());
    ASSERT_TRUE(testing::open_sized(app.app(), "focus", 400, 500));
    app.backend().sync();
    ASSERT_TRUE(app.backend().raise_close_attempt("main"));
    ASSERT_TRUE(app.finish().has_value());
    EXPECT_EQ(folder.read(), focus_file(record(400, 500, UNKNOWN_POSITION, UNKNOWN_POSITION,
                                               UNKNOWN_POSITION, UNKNOWN_POSITION)));
  }
  // Run 3 reports positions again. The unknown-position record still supplies the 400 by 500 size,
  // but the position is left to the platform.
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context());
  const auto placed = app.backend().window_info("main")->outer_position;
  ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
  app.backend().sync();
  const auto info = *app.backend().window_info("focus");
  EXPECT_EQ(info.content_size, (PhysicalSize{400, 500}));
  // Placed by the platform (the headless one steps each new window by 40).
  EXPECT_EQ(info.outer_position, (PhysicalPosition{placed.x + 40, placed.y + 40}));
}

// A restore on a worker thread moves the window; the loop answers the move
// event with a save. The save must not wait for the restore, which is
// itself waiting for the loop to set the size.
TEST(WindowStateRestore, SaveOnTheLoopDuringARestoreDoesNotStall) {
  StateFolder folder;
  folder.write(focus_file(record(500, 600, 200, 100)));
  HeadlessApp app;
  auto builder = testing::shell_builder();
  // The hook runs on the loop and saves on every Moved event of the focus window, including the
  // move made by the restore.
  platform::add_window_event_hook(builder, [](const platform::ShellWindow& window,
                                              const platform::WindowEvent& event) {
    if (window.label() == FOCUS_WINDOW_LABEL && std::holds_alternative<platform::Moved>(event)) {
      (void)persist_window_state(window.app_handle(), WINDOW_STATE_MASK_SIZE_POSITION);
    }
  });
  app.start(std::move(builder), testing::shell_context());
  // Opening on a worker thread lets the loop keep dispatching events while the restore waits for
  // it.
  auto opening = std::async(std::launch::async, [&] {
    return testing::open_sized(app.app(), "focus", 360, 640).has_value();
  });
  // On a timeout the threads are still blocked on each other. `_Exit` ends the process without
  // running destructors or joining, so the test binary cannot hang.
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the restore and the save wait for each other";
    std::_Exit(1);
  }
  EXPECT_TRUE(opening.get());
  app.backend().sync();
  EXPECT_EQ(app.backend().window_info("focus")->content_size, (PhysicalSize{500, 600}));
  // After the open, the file holds the restored geometry rather than the requested 360 by 640.
  EXPECT_EQ(folder.read(), focus_file(record(500, 600, 200, 100)));
}

// Each bad file loads as an empty table and stays as it is until the next
// save replaces it.
TEST(WindowStateFile, BadFilesLoadAsEmptyAndStayUntilTheNextSave) {
  // Each text must fail to load. The cases are a JSON syntax error, a missing fullscreen member, a
  // negative width, a fractional height, and a prev_x of 4294967296, which needs more than 32
  // bits. The last two are a second top-level value and a repeated x member.
  const char* const bad[][2] = {
      {"syntax error", R"({"focus": [1, 2, 3)"},
      {"missing member", R"({"focus": {"width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1,
          "prev_y": 1, "maximized": false, "visible": true, "decorated": true}})"},
      {"negative width", R"({"focus": [-1, 1, 1, 1, 1, 1, false, true, true, false]})"},
      {"fraction", R"({"focus": [1, 1.5, 1, 1, 1, 1, false, true, true, false]})"},
      {"over 32 bits", R"({"focus": [1, 1, 1, 1, 4294967296, 1, false, true, true, false]})"},
      {"second top-level value", R"({} [])"},
      {"duplicate member", R"({"focus": {"width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1,
          "prev_y": 1, "maximized": false, "visible": true, "decorated": true,
          "fullscreen": false, "x": 2}})"},
  };
  // Opening focus does not write the file, which still holds the bad text. Closing focus replaces
  // it with the freshly captured record.
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    StateFolder folder;
    folder.write(text);
    HeadlessApp app;
    app.start(testing::shell_builder(), testing::shell_context());
    EXPECT_TRUE(testing::facility_of(app.app())->table().empty());
    ASSERT_TRUE(testing::open_sized(app.app(), "focus", 360, 640));
    app.backend().sync();
    EXPECT_EQ(folder.read(), text);
    ASSERT_TRUE(app.backend().raise_close_attempt("focus"));
    app.backend().sync();
    EXPECT_EQ(folder.read(), focus_file(testing::facility_of(app.app())->table().at("focus")));
  }
}

// Unknown members such as opacity are ignored. An array is read as the ten fields in record order,
// and both forms are written back as the object form.
TEST(WindowStateFile, AcceptedVariantsAreWrittenBackInTheWrittenForm) {
  const SavedWindowState saved = record(500, 600, 200, 100);
  const char* const accepted[][2] = {
      {"extra member", R"({"focus": {"width": 500, "height": 600, "x": 200, "y": 100,
          "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true,
          "fullscreen": false, "opacity": 1}})"},
      {"array record", R"({"focus": [500, 600, 200, 100, 0, 0, false, true, true, false]})"},
  };
  for (const auto& [name, text] : accepted) {
    SCOPED_TRACE(name);
    StateFolder folder;
    folder.write(text);
    HeadlessApp app;
    app.start(testing::shell_builder(), testing::shell_context());
    EXPECT_EQ(testing::facility_of(app.app())->table().at("focus"), saved);
    ASSERT_TRUE(app.backend().raise_close_attempt("main"));
    ASSERT_TRUE(app.finish().has_value());
    EXPECT_EQ(folder.read(), focus_file(saved));
  }
}

// Without a permission each command is refused before its arguments are read, and no state folder
// is created.
TEST(WindowStateCommands, NoPageIsAdmitted) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(), testing::shell_context({"plugin:window|set_focus"}));
  for (const char* key : {"plugin:window-state|save_window_state",
                          "plugin:window-state|restore_state", "plugin:window-state|filename"}) {
    const auto reply = app.call("main", "local", key, {{"flags", 3}, {"label", "focus"}});
    EXPECT_FALSE(reply.ok) << key;
    EXPECT_EQ(reply.value, "Command " + std::string(key) + " not allowed by ACL");
  }
  EXPECT_FALSE(folder.exists());
}

TEST(WindowStateCommands, AnsweredWhenAdmitted) {
  StateFolder folder;
  HeadlessApp app;
  app.start(testing::shell_builder(),
            testing::shell_context({"plugin:window-state|save_window_state",
                                    "plugin:window-state|restore_state",
                                    "plugin:window-state|filename"}));
  auto reply = app.call("main", "local", "plugin:window-state|filename");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, ".window-state.json");
  // With an empty table, a save writes "{}".
  reply = app.call("main", "local", "plugin:window-state|save_window_state", {{"flags", 3}});
  EXPECT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(folder.read(), "{}");
  // Flags must be a JSON integer from 0 to 4294967295, so -1, 2^32, 1.5 and a missing key are
  // refused. A restore needs a string label and integer flags, so a null label or the string "3"
  // is refused.
  const std::vector<std::tuple<std::string, platform::JsonValue, std::string>> refused = {
      {"save_window_state", {{"flags", -1}}, "flags: expected a mask"},
      {"save_window_state", {{"flags", 4294967296}}, "flags: expected a mask"},
      {"save_window_state", {{"flags", 1.5}}, "flags: expected a mask"},
      {"save_window_state", platform::JsonValue::object(), "flags: expected a mask"},
      {"restore_state", {{"flags", 3}}, "expected a label and flags"},
      {"restore_state", {{"label", nullptr}, {"flags", 3}}, "expected a label and flags"},
      {"restore_state", {{"label", "focus"}, {"flags", "3"}}, "expected a label and flags"},
  };
  for (const auto& [command, args, detail] : refused) {
    const std::string key = "plugin:window-state|" + command;
    reply = app.call("main", "local", key, args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.value, "invalid arguments for command " + key + ": " + detail);
  }
  // Well-formed arguments naming a label with no open window fail with their own message.
  reply = app.call("main", "local", "plugin:window-state|restore_state",
                   {{"label", "nowhere"}, {"flags", 3}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "window not found");
}

}  // namespace
}  // namespace talvion::bridge
