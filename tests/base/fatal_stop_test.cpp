/*
 * Tests the fatal stop path: the fixed text of a report, and what stop_with_message does on the
 * main thread, on a thread not started through spawn_named_thread, and on a named thread. Reports
 * carry thread ids that change from run to run, so without_thread_id swaps the first one for
 * "TID". Expected text is then built with fatal_stop_report, passing id 0, and compared to stderr.
 * The backtrace note depends on TALVION_BACKTRACE and on whether an earlier stop already printed
 * it.
 */
#include "base/fatal_stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/thread.h"
#include "support/scoped_env.h"

namespace talvion::base {
namespace {

// The thread id in "(<digits>)" of the first report line becomes "(TID)".
std::string without_thread_id(std::string report) {
  // Only the first " (" and the first ") panicked at " are used, so a string holding two reports
  // must be split before this is called.
  const auto open = report.find(" (");
  const auto close = report.find(") panicked at ");
  // A report missing either marker, or with them out of order, is returned unchanged.
  if (open != std::string::npos && close != std::string::npos && open < close) {
    // Skips the two characters of " (" and replaces up to the ")": "(4242) panicked" becomes
    // "(TID) panicked".
    report.replace(open + 2, close - open - 2, "TID");
  }
  return report;
}

std::string expected_report(const char* thread, const char* message, const char* debug,
                            const std::source_location& where, bool note) {
  return without_thread_id(fatal_stop_report(thread, 0, message, debug, where, note));
}

constexpr const char* SYSTEM_ERROR =
    R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })";

TEST(FatalStopReport, HasTheFixedFormAndARelativeSourcePath) {
  const auto where = std::source_location::current();
  const std::string report = fatal_stop_report(
      "main", 4242, "unable to create thread with 8MiB stack", SYSTEM_ERROR, where, true);
  // The layout is a leading newline, the thread name and id, the source path relative to the tree
  // with line and column, then "message: debug", then the note because the last argument is true.
  EXPECT_EQ(report, "\nthread 'main' (4242) panicked at tests/base/fatal_stop_test.cpp:" +
                        std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\nunable to create thread with 8MiB stack: " + SYSTEM_ERROR +
                        "\nnote: run with `TALVION_BACKTRACE=1` environment variable to display a "
                        "backtrace\n");
}

TEST(FatalStopDeathTest, MainThreadStopWritesTheReportAndEndsWith101) {
  // The threadsafe style runs the death statement in a freshly started process, which matters
  // because these statements use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto where = std::source_location::current();
  const std::string expected =
      expected_report("main", "error while running the Talvion desktop shell",
                      "Build(\"no display\")", where, true);
  // TALVION_BACKTRACE is unset inside the statement, so the expected report carries the note.
  EXPECT_EXIT(
      {
        std::fputs("updater: earlier line\n", stdout);  // buffered output is not lost
        const talvion::testing::ScopedEnv backtrace("TALVION_BACKTRACE", std::nullopt);
        stop_with_message("error while running the Talvion desktop shell", "Build(\"no display\")",
                          where);
      },
      ::testing::ExitedWithCode(101),
      ::testing::Truly([&](const std::string& err) { return without_thread_id(err) == expected; }));
}

TEST(FatalStopDeathTest, StopOnAThreadNotStartedByUsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] { stop_with_message("worker", "Oops"); }).join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::StartsWith("\nthread '<unnamed>' ("));
}

TEST(FatalStopDeathTest, BacktraceOnRequestInPlaceOfTheNote) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const talvion::testing::ScopedEnv backtrace("TALVION_BACKTRACE", "1");
        stop_with_message("stop", "Err");
      },
      ::testing::ExitedWithCode(101),
      ::testing::AllOf(::testing::HasSubstr("stop: Err\nstack backtrace:\n"),
                       ::testing::Not(::testing::HasSubstr("note: run with"))));
}

// Not a death test: a stop on a spawned named thread ends only that thread, and join_thread
// reports it as nothing.
TEST(FatalStop, StopOnANamedThreadEndsOnlyThatThreadAndNotesBacktraceOnce) {
  const talvion::testing::ScopedEnv backtrace("TALVION_BACKTRACE", std::nullopt);
  auto where = std::source_location::current();
  const auto stopping = [&where] {
    // The stop never returns, so return 0 is never reached; it only gives the lambda an int result
    // for join_thread.
    stop_with_message("called `Result::unwrap()` on an `Err` value", "Error(\"bad\")", where);
    return 0;
  };
  const char* message = "called `Result::unwrap()` on an `Err` value";

  ::testing::internal::CaptureStderr();
  auto first = spawn_named_thread("context-builder", 8 * 1024 * 1024, stopping);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(join_thread(std::move(*first)), std::nullopt);  // the thread failed
  auto second = spawn_named_thread("again", 1024 * 1024, stopping);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(join_thread(std::move(*second)), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Only the first stop of the process tells how to get a backtrace.
  const std::string expected =
      expected_report("context-builder", message, "Error(\"bad\")", where, true) +
      expected_report("again", message, "Error(\"bad\")", where, false);
  // Each report names its own thread id; normalise both.
  const auto split = err.find("\nthread 'again'");
  ASSERT_NE(split, std::string::npos) << err;
  EXPECT_EQ(without_thread_id(err.substr(0, split)) + without_thread_id(err.substr(split)),
            expected);

  // The process goes on, and a later thread works as usual.
  auto later = spawn_named_thread("later", 1024 * 1024, [] { return 7; });
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(join_thread(std::move(*later)), std::optional<int>(7));
}

}  // namespace
}  // namespace talvion::base
