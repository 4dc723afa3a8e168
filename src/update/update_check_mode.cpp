/*
 * Reads TALVION_UPDATE_CHECK on each call and maps exact values to a mode, defaulting to On.
 */
#include "update/update_check_mode.h"

#include "base/env.h"

namespace talvion::update {

UpdateCheckMode update_check_mode() {
  auto value = base::read_environment_variable("TALVION_UPDATE_CHECK");
  if (!value) return UpdateCheckMode::On;
  if (*value == "0" || *value == "off") return UpdateCheckMode::Off;
  if (*value == "dry") return UpdateCheckMode::DryRun;
  return UpdateCheckMode::On;
}

}  // namespace talvion::update
