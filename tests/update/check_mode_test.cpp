// TALVION_UPDATE_CHECK to the update-check mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "update/update_check_mode.h"

#include "support/scoped_env.h"

namespace talvion::update {
namespace {

// Only the exact values "0" and "off" turn checks off, and only "dry" gives a dry run. Unset,
// empty and every other value leave checks on, including other letter case, surrounding
// whitespace, longer words and other byte sequences.
TEST(CheckMode, WholeValueByteForByte) {
  using M = UpdateCheckMode;
  struct Case {
    std::optional<std::string> value;
    UpdateCheckMode mode;
  } cases[] = {
      {std::nullopt, M::On}, {"", M::On},        {"1", M::On},    {"on", M::On},
      {"true", M::On},       {"force", M::On},   {"0", M::Off},   {"off", M::Off},
      {"dry", M::DryRun},    {"OFF", M::On},     {"Off", M::On},  {"DRY", M::On},
      {" off", M::On},       {"off\n", M::On},   {"dry ", M::On}, {"00", M::On},
      {"dryrun", M::On},     {"offline", M::On}, {"\xff", M::On}, {"d\xc3", M::On},
  };
  for (const auto& c : cases) {
    // Labels any failure with the value under test, and shows an unset variable as "<unset>".
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const testing::ScopedEnv mode("TALVION_UPDATE_CHECK", c.value);
    EXPECT_EQ(update_check_mode(), c.mode);
  }
}

}  // namespace
}  // namespace talvion::update
