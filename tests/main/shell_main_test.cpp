// Start-up and shutdown of the shell, as whole processes of the test variant
// (the real shell_main on the headless backend) and in process where the
// window's settings are read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "../fixtures/update/test_server.h"
#include "bridge/bridge_init_script.h"
#include "context/shell_context.h"
#include "main/shell_main.h"
#include "platform/headless/headless_backend.h"
#include "process_runner.h"
#include "shell/desktop_user_agent.h"
#include "support/scoped_env.h"

namespace talvion::main {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::run_process;

// The GTK-free build that every process test here runs, except the no-display one, which starts
// its own program.
const std::string PROGRAM = TALVION_BINARY_DIR "/src/main/talvion-headless";

// Each name gets a fresh, empty folder under a directory keyed by this test process's pid, so two
// test processes running at once never share files. remove_all first drops whatever an earlier run
// with the same name left behind.
std::filesystem::path scratch(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("talvion-shell-test-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A run of the test variant that lists its windows and closes the main one.
testing::ProcessResult run_shell(const std::string& name,
                                 std::map<std::string, std::optional<std::string>> env,
                                 const std::string& scenario = "windows\nclose main\n") {
  // The loops below reuse one name per test ("bad-url", "mode"), so each case wipes the files of
  // the case before it.
  auto folder = scratch(name);
  std::ofstream(folder / "scenario.txt") << scenario;
  // try_emplace fills a variable only when the caller left it out, so a caller's value wins. By
  // default the update check is off, CORVANE_URL is removed so the built-in dashboard address is
  // used, and the configuration goes into the scratch folder.
  env.try_emplace("TALVION_HEADLESS_SCRIPT", (folder / "scenario.txt").string());
  env.try_emplace("TALVION_UPDATE_CHECK", "0");
  env.try_emplace("CORVANE_URL", std::nullopt);
  env.try_emplace("XDG_CONFIG_HOME", (folder / "config").string());
  // Unlike the lines above, this assignment always overrides, so data always goes to this run's
  // scratch folder whatever the caller passed.
  env["XDG_DATA_HOME"] = (folder / "data").string();
  return run_process(PROGRAM, env, folder);
}

// An empty view is rejected, so a missing thread id, line or column fails take_stop_report instead
// of passing as "all digits".
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Takes one fatal-stop report off the front of `err`: a line break, the
// "thread '<name>' (<id>) panicked at <file>:<line>:<column>:" line, the
// message line and the backtrace note. The file must begin with
// `file_prefix`; the message line must begin with `message_start`, and be
// exactly it when `whole_message` is set.
::testing::AssertionResult take_stop_report(std::string& err, std::string_view thread,
                                            std::string_view file_prefix,
                                            std::string_view message_start, bool whole_message) {
  // The untouched text is kept for the failure message, because take_line consumes err as it goes;
  // after a failure, err is left partly consumed.
  const std::string text = err;
  auto fail = [&](const char* what) {
    return ::testing::AssertionFailure() << what << " in:\n" << text;
  };
  // Removes one line and its break from the front of err. Text with no further line break stays in
  // place and counts as no line.
  auto take_line = [&](std::string& line) {
    auto end = err.find('\n');
    if (end == std::string::npos) return false;
    line = err.substr(0, end);
    err.erase(0, end + 1);
    return true;
  };
  std::string line;
  if (!take_line(line) || !line.empty()) return fail("no leading line break");
  if (!take_line(line)) return fail("no place line");
  // For thread "main", the line "thread 'main' (4711) panicked at src/main/shell_main.cpp:52:9:"
  // passes these checks: it starts with the head, the id "4711" is all digits, and the rest starts
  // with the file prefix and ends with a colon.
  const std::string head = "thread '" + std::string(thread) + "' (";
  if (!line.starts_with(head)) return fail("wrong thread");
  std::string_view rest = std::string_view(line).substr(head.size());
  const std::string_view panicked = ") panicked at ";
  auto close = rest.find(panicked);
  if (close == std::string_view::npos || !all_digits(rest.substr(0, close)))
    return fail("no thread id");
  rest.remove_prefix(close + panicked.size());
  if (!rest.starts_with(file_prefix) || !rest.ends_with(":")) return fail("wrong place");
  // Line and column are found from the right, so colons inside the file part do not matter. In the
  // example above, dropping the final colon leaves "…shell_main.cpp:52:9"; the last colon yields
  // column "9" and the one before it yields line "52".
  rest.remove_suffix(1);
  auto column = rest.rfind(':');
  if (column == std::string_view::npos || !all_digits(rest.substr(column + 1)))
    return fail("no column");
  auto row = rest.substr(0, column).rfind(':');
  if (row == std::string_view::npos || !all_digits(rest.substr(row + 1, column - row - 1)))
    return fail("no line number");
  if (!take_line(line)) return fail("no message line");
  // With whole_message set, the line must equal message_start; otherwise only its start is
  // checked, for messages whose tail varies between runs.
  if (whole_message ? line != message_start : !line.starts_with(message_start))
    return fail("wrong message line");
  // Anything after the note stays in err, and callers compare it, usually against an empty string.
  if (!take_line(line) || !line.starts_with("note: ") || line.find("backtrace") == line.npos)
    return fail("no backtrace note");
  return ::testing::AssertionSuccess();
}

// Closing the only window is a clean end with status 0, and the window listing shows main at its
// default 1280x800.
TEST(ShellMainProcess, ClosingTheLastWindowEndsWithZero) {
  auto result = run_shell("close", {});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("window: main 1280x800"));
  EXPECT_EQ(result.err, "");
}

TEST(ShellMainProcess, BadDashboardAddressesStopWithTheKindName) {
  struct Case {
    std::string value;
    std::string kind;
  };
  // Each address fails in its own way, and the stop message must name the failure kind exactly;
  // for example, port 70000 gives InvalidPort and a space in the host gives
  // InvalidDomainCharacter.
  const Case cases[] = {
      {"", "RelativeUrlWithoutBase"},
      {"/dashboard", "RelativeUrlWithoutBase"},
      {"https://", "EmptyHost"},
      {"https://app.example:70000/dashboard", "InvalidPort"},
      {"https://exa mple.com/", "InvalidDomainCharacter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The update check is turned on here so that the empty stdout below also shows it never
    // started. 101 is the status every fatal-stop test in this file expects.
    auto result = run_shell("bad-url", {{"CORVANE_URL", c.value}, {"TALVION_UPDATE_CHECK", "1"}});
    EXPECT_EQ(result.status, 101);
    std::string err = result.err;
    EXPECT_TRUE(take_stop_report(
        err, "main", "src/shell/main_window.cpp:", "invalid CORVANE_URL: " + c.kind, true));
    EXPECT_EQ(err, "");
    // No window was built, so the scenario never ran, and no update check ran.
    EXPECT_EQ(result.out, "");
  }
}

TEST(ShellMainProcess, FailedContextBuildGivesTwoReportsAndNoWindow) {
  // This version value makes the context build fail. The first report comes from the unwrap on the
  // talvion-context thread, and what remains of stderr must be exactly CONTEXT_FAILURE_MESSAGE
  // plus a line break.
  auto result = run_shell("bad-context", {{"TALVION_TEST_CONTEXT_VERSION", "0.1"}});
  EXPECT_EQ(result.status, 101);
  std::string err = result.err;
  EXPECT_TRUE(take_stop_report(err, "talvion-context", "src/context/",
                               "called `Result::unwrap()` on an `Err` value: ", false));
  EXPECT_EQ(err, std::string(CONTEXT_FAILURE_MESSAGE) + "\n");
  EXPECT_EQ(result.out, "");
}

TEST(ShellMainProcess, ContextThreadThatCannotStartIsAFatalStop) {
  // A stack request this large keeps the context thread from being created. Only the start of the
  // message is checked, since an OS error code follows it.
  auto result = run_shell("no-thread", {{"TALVION_TEST_CONTEXT_STACK", "100000000000000000"}});
  EXPECT_EQ(result.status, 101);
  std::string err = result.err;
  EXPECT_TRUE(take_stop_report(err, "main", "src/main/shell_main.cpp:",
                               "unable to create thread with 8MiB stack: Os { code: ", false));
  EXPECT_EQ(err, "");
}

// A save killed mid-write leaves its temporary file; the next start removes
// it, and the state file itself is read as before.
TEST(ShellMainProcess, StaleStateTemporariesAreGoneAfterAStart) {
  const auto home = scratch("stale-temporaries-home");
  const auto config = home / std::string(context::compiled_settings().identifier);
  std::filesystem::create_directories(config);
  // A child that exits at once and is reaped gives a pid whose writer has ended; the three
  // temporary names carry that pid and hold cut-off JSON.
  const pid_t writer = ::fork();
  if (writer == 0) ::_exit(0);
  ASSERT_GT(writer, 0);
  ::waitpid(writer, nullptr, 0);
  const std::string prefix = ".window-state.json.tmp." + std::to_string(writer) + ".";
  for (int i = 0; i < 3; ++i) std::ofstream(config / (prefix + std::to_string(i))) << "{\"fo";
  // A valid state file sits beside the temporaries and must still exist after the run.
  std::ofstream(config / ".window-state.json") << "{}";

  auto result = run_shell("stale-temporaries", {{"XDG_CONFIG_HOME", home.string()}});
  EXPECT_EQ(result.status, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(std::filesystem::exists(config / (prefix + std::to_string(i)))) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(config / ".window-state.json"));
}

// A state file that is no regular file, or one past the size bound, counts
// as absent: the main window appears, and the save at exit replaces it.
TEST(ShellMainProcess, UnreadableStateFilesLeaveTheStartAlone) {
  using MakeFile = void (*)(const std::filesystem::path&);
  // A FIFO, a symlink to /dev/zero and an oversized file, each of which the start must treat as
  // absent. The large case relies on 20 << 20 = 20,971,520 spaces being past the size bound.
  const std::pair<const char*, MakeFile> cases[] = {
      {"fifo", [](const std::filesystem::path& file) { ::mkfifo(file.c_str(), 0600); }},
      {"dev-zero",
       [](const std::filesystem::path& file) {
         std::filesystem::create_symlink("/dev/zero", file);
       }},
      {"large",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << std::string(20 << 20, ' ') << "{}";
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const auto home = scratch(std::string("state-home-") + name);
    const auto config = home / std::string(context::compiled_settings().identifier);
    std::filesystem::create_directories(config);
    const auto file = config / ".window-state.json";
    make(file);
    auto result = run_shell(std::string("state-") + name, {{"XDG_CONFIG_HOME", home.string()}});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr("window: main 1280x800"));
    EXPECT_EQ(result.err, "");
    // symlink_status looks at the path itself, so this passes only if the save replaced the FIFO
    // or link with a regular file instead of writing through it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(testing::read_file_text(file), "{}");
  }
}

// The real program (GTK backend) finds no display: the run fails and ends in
// the shell's fatal stop, with no report of the backend's own.
TEST(ShellMainProcess, TheRealProgramWithoutADisplayIsAFatalStop) {
  // Where the GTK program was not built, the test is skipped rather than failed.
  const std::string program = TALVION_BINARY_DIR "/src/main/talvion";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the GTK program is not built";
  auto folder = scratch("no-display");
  // Both display variables are removed and every XDG folder points into the scratch folder, so the
  // run finds no display and touches none of the user's files.
  auto result = run_process(program,
                            {{"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"TALVION_UPDATE_CHECK", "0"},
                             {"XDG_CONFIG_HOME", (folder / "config").string()},
                             {"XDG_DATA_HOME", (folder / "data").string()},
                             {"XDG_CACHE_HOME", (folder / "cache").string()}},
                            folder);
  EXPECT_EQ(result.status, 101);
  std::string err = result.err;
  // The whole message is compared, so the backend's error may appear only inside the shell's stop
  // message, wrapped as EventLoop(...).
  EXPECT_TRUE(take_stop_report(err, "main", "src/main/shell_main.cpp:",
                               "error while running the Talvion desktop shell: EventLoop(\"cannot "
                               "open a display for the windows: neither DISPLAY nor "
                               "WAYLAND_DISPLAY is set\")",
                               true));
  EXPECT_EQ(err, "");
  EXPECT_EQ(result.out, "");
}

// The update-check mode decides whether the task runs and whether it runs dry.
TEST(ShellMainProcess, UpdateCheckModeStartsTheTaskOrNot) {
  // A local server whose /latest.json offers version 9.9.9 with a download address that has no
  // route.
  testing::UpdateTestServer server(scratch("server") / "srv");
  ASSERT_TRUE(server.running());
  const std::string base = server.base_url();
  server.set_routes(
      {{"/latest.json",
        {{"body", nlohmann::json(
                      {{"version", "9.9.9"}, {"url", base + "/missing.exe"}, {"signature", "c2ln"}})
                      .dump()}}}});
  struct Case {
    std::string mode;
    std::string line;  // expected stdout line; empty: no task at all
  };
  const std::string dry = "updater: dry run -- update available 0.1.0 -> 9.9.9 (not installing)";
  const std::string install = "updater: installing update 0.1.0 -> 9.9.9";
  // Only "0" and "off" disable the task, and only "dry" makes it a dry run. Matching is exact and
  // case-sensitive, so "OFF", " dry", an empty value and "force" all lead to an install attempt.
  const Case cases[] = {{"0", ""},        {"off", ""},       {"dry", dry},      {"", install},
                        {"OFF", install}, {" dry", install}, {"force", install}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TALVION_UPDATE_CHECK=\"" + c.mode + "\"");
    // Clearing the log per case makes requests() reflect this run alone.
    server.clear_log();
    std::map<std::string, std::optional<std::string>> env = {
        {"TALVION_UPDATE_CHECK", c.mode}, {"TALVION_UPDATE_ENDPOINT", base + "/latest.json"}};
    // The loopback trust variables are copied in last and override any entry with the same name.
    for (const auto& [name, value] : testing::loopback_trust_environment(server)) env[name] = value;
    // The scenario waits before closing main, so the update task can reach the server and print
    // its line.
    auto result = run_shell("mode", std::move(env), "wait 3000\nclose main\n");
    EXPECT_EQ(result.status, 0);
    if (c.line.empty()) {
      EXPECT_THAT(result.out, Not(HasSubstr("updater:")));
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(server.requests().empty());
    } else {
      EXPECT_THAT(result.out, HasSubstr(c.line + "\n"));
      EXPECT_FALSE(server.requests().empty());
    }
  }
}

// CORVANE_URL is returned as given, spaces and empty value included. Only an unset variable or a
// value that is not valid UTF-8 falls back to DEFAULT_DASHBOARD_URL.
TEST(ShellMainEnvironment, DashboardAddressFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::string(DEFAULT_DASHBOARD_URL)},
      {"http://other.example:9000/x?y#z", "http://other.example:9000/x?y#z"},
      {"  https://app.example/  ", "  https://app.example/  "},
      {"", ""},
      {"https://app.example/\xff", std::string(DEFAULT_DASHBOARD_URL)},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnv dashboard("CORVANE_URL", c.value);
    EXPECT_EQ(dashboard_url_from_environment(), c.expected);
  }
  EXPECT_THAT(std::string(DEFAULT_DASHBOARD_URL), MatchesRegex("https://[a-z0-9.-]+/dashboard"));
}

// The plugin names must come in exactly this order, with a single window-event hook.
TEST(ShellMain, FacilitiesAndHooksAreRegisteredInOrder) {
  auto builder = configure_shell("https://app.example/dashboard");
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins) names.push_back(plugin.name);
  EXPECT_THAT(names, ::testing::ElementsAre("notification", "updater", "window-state"));
  EXPECT_EQ(builder.window_event_hooks.size(), 1u);
}

// Both the exact string and its length of 146 characters are checked.
TEST(ShellMain, DesktopUserAgentIsExact) {
  const std::string agent = shell::desktop_user_agent();
  EXPECT_EQ(agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 TalvionDesktop/0.1.0");
  EXPECT_EQ(agent.size(), 146u);
}

// The main window as the start-up hook builds it, read back from the backend.
TEST(ShellMain, MainWindowSettings) {
  auto folder = scratch("in-process");
  const testing::ScopedEnv config_home("XDG_CONFIG_HOME", (folder / "config").string());
  const testing::ScopedEnv data_home("XDG_DATA_HOME", (folder / "data").string());
  const testing::ScopedEnv no_update_check("TALVION_UPDATE_CHECK", "0");
  // record_exit_instead keeps the application's end from ending the test process, so the status
  // can be read at the end.
  auto backend = platform::install_headless_backend();
  backend->record_exit_instead(true);
  std::thread loop([] {
    // The address is normalised before the window opens: scheme and host are lowercased, the
    // default port 443 is dropped and "a/.." is resolved, while the query and fragment stay.
    auto ran =
        platform::run_application(configure_shell("HTTPS://App.Example:443/a/../dashboard?x#y"),
                                  context::build_shell_context(context::compiled_embedded_pages()));
    EXPECT_TRUE(ran.has_value());
  });
  // run_application blocks on its own thread until the application ends, so the window is read
  // only once the loop has started.
  ASSERT_TRUE(backend->wait_until_started());
  auto main = backend->window_info("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->address, "https://app.example/dashboard?x#y");
  EXPECT_EQ(main->title, "Talvion");
  EXPECT_EQ(main->user_agent, shell::desktop_user_agent());
  EXPECT_EQ(main->content_size, (platform::PhysicalSize{1280, 800}));
  ASSERT_TRUE(main->min_content_size.has_value());
  EXPECT_EQ(*main->min_content_size, (platform::PhysicalSize{180, 260}));
  // The bridge script must be the last of the start scripts.
  ASSERT_FALSE(main->start_scripts.empty());
  EXPECT_EQ(main->start_scripts.back(), bridge::bridge_init_script());
  EXPECT_FALSE(main->content_protected);
  EXPECT_FALSE(main->always_on_top);
  EXPECT_TRUE(main->resizable);
  // Closing the last window ends the loop. join waits for run_application to return before its
  // recorded status is read.
  backend->raise_close_attempt("main");
  loop.join();
  EXPECT_EQ(backend->exit_status(), 0);
}

}  // namespace
}  // namespace talvion::main
