/*
 * Tests the thread helpers: `spawn_named_thread` runs a callable on a thread with a given name and
 * stack size, and `join_thread` returns the callable's result. `current_thread_name` reports the
 * spawned name, "main", or "<unnamed>". `system_error_from_code` turns an errno value into a
 * `SystemError` with code, kind and system message, and `debug_form` prints all three.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace talvion::base {
namespace {

TEST(NamedThread, RunsMoveOnlyWorkUnderItsNameAndGivesTheResult) {
  auto input = std::make_unique<int>(41);
  auto thread =
      spawn_named_thread("talvion-context-builder", 8 * 1024 * 1024, [input = std::move(input)]() {
        char system_name[32] = {};
        pthread_getname_np(pthread_self(), system_name, sizeof system_name);
        return current_thread_name() + "|" + system_name + "|" + std::to_string(*input + 1);
      });
  ASSERT_TRUE(thread.has_value()) << thread.error().debug_form();
  // The system keeps 15 bytes of the name; the stop report uses all of it.
  EXPECT_EQ(join_thread(std::move(*thread)),
            std::optional<std::string>("talvion-context-builder|talvion-context|42"));
}

TEST(NamedThread, ThreadNamesOutsideSpawnedThreads) {
  // Under the test runner the calling thread counts as "main", while a plain `std::thread` not
  // made by `spawn_named_thread` has no name.
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed;
  std::thread([&] { unnamed = current_thread_name(); }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
}

TEST(NamedThread, AStackTheSystemCannotGiveIsASystemError) {
  auto thread =
      spawn_named_thread("too-big", std::numeric_limits<std::size_t>::max() / 2, [] { return 1; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_NE(thread.error().code, 0);
  EXPECT_EQ(thread.error().debug_form().rfind("Os { code: ", 0), 0u) << thread.error().debug_form();
}

TEST(SystemError, DebugFormNamesCodeKindAndSystemText) {
  // EAGAIN is code 11 with kind WouldBlock. Codes without a kind of their own, such as ENOTBLK,
  // fall under "Uncategorized".
  EXPECT_EQ(system_error_from_code(EAGAIN).debug_form(),
            R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })");
  const std::pair<int, const char*> kinds[] = {
      {ENOMEM, "OutOfMemory"}, {EINVAL, "InvalidInput"},   {EPERM, "PermissionDenied"},
      {ENOENT, "NotFound"},    {ENOTBLK, "Uncategorized"},
  };
  for (const auto& [code, kind] : kinds) {
    const SystemError e = system_error_from_code(code);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.kind, kind);
    EXPECT_FALSE(e.message.empty());
  }
}

}  // namespace
}  // namespace talvion::base
