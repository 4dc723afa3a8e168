// The window-state file: written form, accepted form, and safe saving.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "bridge/window_state_file.h"
#include "bridge/window_state_text.h"

#include "../fixtures/file_contents.h"

namespace talvion::bridge {
namespace {

// FOCUS gives the fields in the order width, height, x, y, prev_x, prev_y, maximized, visible,
// decorated, fullscreen, which is the member order FOCUS_TEXT shows; the "array record" case below
// reads its ten values in that same order.
const SavedWindowState FOCUS{420, 700, 100, 50, 0, 0, false, true, true, false};

// This is the exact text the writer must produce for one record: two spaces of indent per level,
// members in a fixed order, and no newline after the final closing brace.
constexpr std::string_view FOCUS_TEXT = R"({
  "focus": {
    "width": 420,
    "height": 700,
    "x": 100,
    "y": 50,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

constexpr auto read_file = talvion::testing::read_file_text;

TEST(WindowStateText, WrittenFormIsExact) {
  // An empty table is written as "{}" on one line, with no inner line break.
  EXPECT_EQ(write_window_state_text({}), "{}");
  EXPECT_EQ(write_window_state_text({{"focus", FOCUS}}), FOCUS_TEXT);

  // Negative positions and flags flipped from FOCUS, so each member's written value can be told
  // apart.
  const SavedWindowState other{1, 2, -3, -4, -5, -6, true, false, false, true};
  // The label holds a quote and a newline, so the writer must escape them as \" and \n inside the
  // key.
  const std::string two = write_window_state_text({{"focus", FOCUS}, {"a\"b\n", other}});
  // The escaped label is written before "focus" even though "focus" is listed first, because 'a'
  // sorts before 'f'. Records come out in label order, not in the order they were given.
  EXPECT_TRUE(two.starts_with("{\n  \"a\\\"b\\n\": {\n    \"width\": 1,\n"));
  // Only the first record's closing brace carries a comma, and the next label follows on a new
  // line at two-space indent.
  EXPECT_NE(two.find("    \"fullscreen\": true\n  },\n  \"focus\": {\n"), std::string::npos);
  // The last record has no trailing comma, and the object closes right after it.
  EXPECT_TRUE(two.ends_with("\"fullscreen\": false\n  }\n}"));
}

TEST(WindowStateText, WrittenTextReadsBack) {
  // The edge record holds the well-known limits: the largest 32-bit unsigned width, the smallest
  // and largest 32-bit signed x and y. Writing then reading must keep every one exactly.
  const WindowStateTable table{
      {"focus", FOCUS},
      {"edge", {4294967295u, 0, -2147483647 - 1, 2147483647, 7, -7, true, false, false, true}}};
  auto back = read_window_state_text(write_window_state_text(table));
  // On failure, the read error's display text is put in the failure message.
  ASSERT_TRUE(back.has_value()) << back.error().display_text();
  EXPECT_EQ(*back, table);
}

TEST(WindowStateText, AcceptedVariants) {
  struct Case {
    const char* name;
    std::string text;
    WindowStateTable want;
  };
  // Only the later of two records that share a label must survive.
  const SavedWindowState later{1, 1, 1, 1, 1, 1, false, true, true, false};
  // Each text below must read to exactly its table. The cases cover white space around the object,
  // the array form, unknown members of any kind skipped (nested values and repeated names inside
  // them included), known members in any order, and a repeated top-level label where the last one
  // wins.
  const Case cases[] = {
      {"empty object with white space", " \t\r\n{ }\n ", {}},
      {"array record",
       R"({"focus": [420, 700, 100, 50, 0, 0, false, true, true, false]})",
       {{"focus", FOCUS}}},
      {"extra members skipped, nested ones too",
       R"({"focus": {"width": 420, "height": 700, "x": 100, "y": 50, "prev_x": 0,
           "prev_y": 0, "maximized": false, "visible": true, "decorated": true,
           "fullscreen": false, "extra": {"width": [1, {"x": -1}], "width": 2}, "z": null}})",
       {{"focus", FOCUS}}},
      {"members in any order",
       R"({"focus": {"fullscreen": false, "decorated": true, "visible": true,
           "maximized": false, "prev_y": 0, "prev_x": 0, "y": 50, "x": 100,
           "height": 700, "width": 420}})",
       {{"focus", FOCUS}}},
      {"a label given twice keeps the later record",
       R"({"focus": [9, 9, 9, 9, 9, 9, true, true, true, true],
           "focus": [1, 1, 1, 1, 1, 1, false, true, true, false]})",
       {{"focus", later}}},
  };
  for (const Case& c : cases) {
    auto table = read_window_state_text(c.text);
    // ASSERT ends the whole test at the first case that fails to read, so later cases are not run
    // after a read error.
    ASSERT_TRUE(table.has_value()) << c.name << ": " << table.error().display_text();
    EXPECT_EQ(*table, c.want) << c.name;
  }
}

// Each of these makes the whole file count as absent.
const char* const BAD_FILES[][2] = {
    {"empty text", ""},
    {"syntax error", R"({"focus": [1, 2, 3, 4, 5, 6, false, true, true, false)"},
    {"second top-level value", R"({} {})"},
    {"top level is an array", R"([])"},
    {"top level is a number", R"(1)"},
    {"byte-order mark", "\xEF\xBB\xBF{}"},
    {"comment", "{} // note"},
    {"record is a number", R"({"focus": 1})"},
    {"record is null", R"({"focus": null})"},
    {"missing member",
     R"({"focus": {"width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1,
         "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
    {"duplicate member",
     R"({"focus": {"width": 1, "width": 1, "height": 1, "x": 1, "y": 1, "prev_x": 1,
         "prev_y": 1, "maximized": false, "visible": true, "decorated": true,
         "fullscreen": false}})"},
    {"negative width", R"({"focus": [-1, 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"fraction", R"({"focus": [1.5, 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"integral fraction", R"({"focus": [1.0, 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"exponent", R"({"focus": [1e2, 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"width over 32 bits", R"({"focus": [4294967296, 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"x over 31 bits", R"({"focus": [1, 1, 2147483648, 1, 1, 1, false, true, true, false]})"},
    {"y under 32 bits", R"({"focus": [1, 1, 1, -2147483649, 1, 1, false, true, true, false]})"},
    {"beyond 64 bits",
     R"({"focus": [1, 1, 1, 1, 99999999999999999999, 1, false, true, true, false]})"},
    {"number as text", R"({"focus": ["1", 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"truth as number", R"({"focus": [1, 1, 1, 1, 1, 1, 0, true, true, false]})"},
    {"truth as null", R"({"focus": [1, 1, 1, 1, 1, 1, false, null, true, false]})"},
    {"nine values", R"({"focus": [1, 1, 1, 1, 1, 1, false, true, true]})"},
    {"eleven values", R"({"focus": [1, 1, 1, 1, 1, 1, false, true, true, false, 1]})"},
    {"nested value in array", R"({"focus": [[1], 1, 1, 1, 1, 1, false, true, true, false]})"},
    {"known member nested",
     R"({"focus": {"width": {}, "height": 1, "x": 1, "y": 1, "prev_x": 1, "prev_y": 1,
         "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
    {"ill-formed UTF-8 in a label", "{\"\xFF\": [1, 1, 1, 1, 1, 1, false, true, true, false]}"},
    {"one bad record among good ones",
     R"({"a": [1, 1, 1, 1, 1, 1, false, true, true, false], "b": [1]})"},
};

// Every entry must be rejected as a whole; the first column only names the case in the failure
// message.
TEST(WindowStateText, BadTextsAreErrors) {
  for (const auto& [name, text] : BAD_FILES) {
    EXPECT_FALSE(read_window_state_text(text).has_value()) << name;
  }
}

// Gives each test its own folder under the temp directory, named by process id and test name so
// that concurrent runs and sibling tests do not share files.
class WindowStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp removes what an earlier run left but does not create the folder. Saves are expected to
    // create it, and tests that need it first make it themselves.
    dir_ = std::filesystem::temp_directory_path() /
           ("ws-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored first because UnwritableFolderKeepsOldFile leaves dir_ readable
    // and searchable only, where remove_all could not delete the entries. The error_code overloads
    // keep teardown from throwing when dir_ was never made.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(WindowStateFileTest, SaveCreatesFoldersAndReplacesWholeFile) {
  // Neither level exists yet, so the save must create both folders.
  const auto folder = dir_ / "roaming" / "app.id";
  ASSERT_TRUE(save_window_state_file(folder, WINDOW_STATE_FILE_NAME, {{"focus", FOCUS}}));
  // The save is read back under .window-state.json, so WINDOW_STATE_FILE_NAME places the file
  // there.
  EXPECT_EQ(read_file(folder / ".window-state.json"), FOCUS_TEXT);

  // A shorter table replaces the longer text completely.
  ASSERT_TRUE(save_window_state_file(folder, WINDOW_STATE_FILE_NAME, {}));
  // The text is exactly "{}" with no tail left from the longer text before it.
  EXPECT_EQ(read_file(folder / ".window-state.json"), "{}");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A file holding "{}" loads as an empty table, not as an error.
  auto loaded = load_window_state_file(folder / ".window-state.json");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->empty());
}

TEST_F(WindowStateFileTest, MissingFileIsAnError) {
  // A missing file is an error, not an empty table as in the previous test.
  EXPECT_FALSE(load_window_state_file(dir_ / ".window-state.json").has_value());
}

TEST_F(WindowStateFileTest, UnwritableFolderKeepsOldFile) {
  // The superuser ignores permission bits, so the save below would succeed and prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_TRUE(save_window_state_file(dir_, WINDOW_STATE_FILE_NAME, {{"focus", FOCUS}}));
  // With read and search rights only, the existing file can still be read but no new entry can be
  // made. The save's temporary file therefore cannot be created.
  std::filesystem::permissions(
      dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SavedWindowState moved = FOCUS;
  moved.x = 1;
  // The failed save returns false, and the text of the earlier save stays byte for byte.
  EXPECT_FALSE(save_window_state_file(dir_, WINDOW_STATE_FILE_NAME, {{"focus", moved}}));
  EXPECT_EQ(read_file(dir_ / ".window-state.json"), FOCUS_TEXT);
}

TEST_F(WindowStateFileTest, FolderThatCannotBeCreatedIsAnError) {
  std::filesystem::create_directories(dir_);
  // A regular file sits where the save needs a folder, so creating "roaming/app.id" must fail.
  std::ofstream(dir_ / "roaming") << "a file";
  EXPECT_FALSE(save_window_state_file(dir_ / "roaming" / "app.id", WINDOW_STATE_FILE_NAME, {}));
  // The blocking file is left as it was.
  EXPECT_EQ(read_file(dir_ / "roaming"), "a file");
}

TEST_F(WindowStateFileTest, FolderInPlaceOfTheFileIsAnError) {
  // A directory has taken the file's name, so both loading and saving must fail.
  std::filesystem::create_directories(dir_ / ".window-state.json");
  EXPECT_FALSE(load_window_state_file(dir_ / ".window-state.json").has_value());
  EXPECT_FALSE(save_window_state_file(dir_, WINDOW_STATE_FILE_NAME, {}));
  // One entry means the failed save left no temporary file beside the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Only a regular file within the bound is read: a FIFO (which would block
// the open), a device that never ends and a file past the bound are each
// unreadable, and the next save puts a file in their place.
TEST_F(WindowStateFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  const auto path = dir_ / ".window-state.json";
  const auto padded = [&](std::uint64_t size) {
    // Writes size - 2 spaces and then "{}", so the file is exactly size bytes of valid text that
    // reads as an empty table. The size must be at least 2.
    std::ofstream(path) << std::string(size - 2, ' ') << "{}";
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool readable;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, false},
      {"a 20 MiB file", [&] { padded(20 << 20); }, false},
      {"one byte past the bound", [&] { padded(MAX_WINDOW_STATE_FILE_SIZE + 1); }, false},
      {"a file of exactly the bound", [&] { padded(MAX_WINDOW_STATE_FILE_SIZE); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so what one case made cannot affect the next.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    c.make();
    auto loaded = load_window_state_file(path);
    EXPECT_EQ(loaded.has_value(), c.readable);
    // Only the case of exactly the bound loads; its padded "{}" must give an empty table.
    if (loaded) {
      EXPECT_TRUE(loaded->empty());
    }
    // The save must put a regular file in place of the FIFO, the link or the oversized file.
    // symlink_status inspects the path itself, so this shows the link was replaced and not written
    // through to /dev/zero.
    ASSERT_TRUE(save_window_state_file(dir_, WINDOW_STATE_FILE_NAME, {{"focus", FOCUS}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_file(path), FOCUS_TEXT);
  }
}

// Interrupted saves leave "<file>.tmp.<pid>.<counter>" files; a start removes
// those that no live writer holds, and nothing else.
TEST_F(WindowStateFileTest, StaleTemporariesAreRemovedAndLiveOnesKept) {
  std::filesystem::create_directories(dir_);
  // The child exits at once and is reaped, so its process id names a process that no longer runs.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string self = std::to_string(::getpid());
  const std::string gone = std::to_string(dead);
  const std::string f = std::string(WINDOW_STATE_FILE_NAME) + ".tmp.";
  struct Row {
    std::string name;
    // Old rows get a modification time an hour in the past.
    bool old;     // last written long before STALE_TEMPORARY_AGE
    bool locked;  // a writer holds it open
    bool removed;
  };
  // Removed rows are the unlocked file of a dead process id, and the unlocked files marked old. A
  // lock keeps a file even when its process is gone. Names that do not follow the pattern (wrong
  // base, no counter, a non-numeric or negative id, a suffix after the counter) are kept whatever
  // their age.
  const std::vector<Row> rows = {
      {f + gone + ".0", false, false, true},   // its writer was killed
      {f + self + ".7", false, false, false},  // a live writer's first instant
      {f + self + ".8", true, false, true},    // a live process id, but long unlocked
      {f + self + ".9", true, true, false},    // a save under way
      {f + gone + ".1", true, true, false},    // the lock wins over the process id
      {std::string(WINDOW_STATE_FILE_NAME), true, false, false},
      {f, true, false, false},
      {f + "12", true, false, false},
      {f + "x.1", true, false, false},
      {f + "-3.1", true, false, false},
      {f + gone + ".1x", true, false, false},
      {"other.json.tmp." + gone + ".0", true, false, false},
  };
  std::vector<int> held;
  for (const Row& row : rows) {
    const auto path = dir_ / row.name;
    std::ofstream(path) << "{\"focus\": ";
    if (row.old) {
      const utimbuf times{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
      ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
    if (row.locked) {
      // flock locks belong to the open file description. A lock held here by this process still
      // conflicts with any lock that remove_stale_temporaries tries to take through its own open,
      // so the test can play the live writer.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }
  // A folder under a temporary file's name is no file of a save.
  std::filesystem::create_directory(dir_ / (f + gone + ".2"));

  // The locks are still held during this call and are only released afterwards.
  remove_stale_temporaries(dir_, WINDOW_STATE_FILE_NAME);
  for (const Row& row : rows) {
    EXPECT_EQ(std::filesystem::exists(dir_ / row.name), !row.removed) << row.name;
  }
  // The directory matches the pattern of a dead writer's temporary file, yet it must survive.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / (f + gone + ".2")));
  for (int fd : held) ::close(fd);
  // A folder that does not exist has nothing to remove.
  remove_stale_temporaries(dir_ / "missing", WINDOW_STATE_FILE_NAME);
}

}  // namespace
}  // namespace talvion::bridge
