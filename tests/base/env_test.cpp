/*
 * Reads one environment variable two ways: as text, which refuses bytes that are not UTF-8, and as
 * raw bytes, which gives back any set value. Each case sets or unsets the variable through a
 * ScopedEnv before reading it. The second test checks that names unable to name a variable give
 * nothing.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace talvion::base {
namespace {

TEST(ReadEnvironmentVariable, GivesValidTextUnchangedAndTreatsNonUtf8AsUnset) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::string()},  // the empty value is a value
      {"https://example.test/x", std::string("https://example.test/x")},
      {"  off \n", std::string("  off \n")},  // nothing trimmed
      {"caf\xc3\xa9", std::string("caf\xc3\xa9")},
      {"caf\xe9", std::nullopt},  // Latin-1, not UTF-8
  };
  for (const auto& c : cases) {
    // Built inside the loop so that each case has its own ScopedEnv; nullopt stands for an unset
    // variable.
    const testing::ScopedEnv variable("TALVION_ENV_TEST",
                                      c.value ? std::optional<std::string>(c.value) : std::nullopt);
    // Only the "caf\xe9" case splits the two readers: a lone 0xE9 is not valid UTF-8, so the text
    // reader gives nothing while the bytes reader below still gives it.
    EXPECT_EQ(read_environment_variable("TALVION_ENV_TEST"), c.expected)
        << (c.value ? c.value : "(unset)");
    // As bytes (a path), every set value is given as it is.
    EXPECT_EQ(read_environment_bytes("TALVION_ENV_TEST"),
              c.value ? std::optional<std::string>(c.value) : std::nullopt);
  }
}

TEST(ReadEnvironmentVariable, NamesThatCannotNameAVariableGiveNothing) {
  const testing::ScopedEnv variable("TALVION_ENV_TEST", "x");
  EXPECT_EQ(read_environment_variable(""), std::nullopt);
  // The variable is set to "x", so this name, read up to its "=", could look like a match; it must
  // be refused instead.
  EXPECT_EQ(read_environment_variable("TALVION_ENV_TEST=x"), std::nullopt);
  // The length of 17 keeps the trailing NUL byte; a lookup that stopped at the NUL would find the
  // set variable, so nothing here means the whole name was refused.
  EXPECT_EQ(read_environment_variable(std::string("TALVION_ENV_TEST\0", 17)), std::nullopt);
}

}  // namespace
}  // namespace talvion::base
