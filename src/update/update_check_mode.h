// Whether this start of the shell checks for an update, and whether it
// installs what it finds: read from TALVION_UPDATE_CHECK.
#pragma once

#include <cstdint>

namespace talvion::update {

enum class UpdateCheckMode : std::uint8_t {
  Off = 0,     // no update task is started
  On = 1,      // check, and install an offered version
  DryRun = 2,  // check, and only report an offered version
};

// "0" and "off" give Off, "dry" gives DryRun, compared whole and byte for
// byte; anything else, unset or not UTF-8 included, gives On.
UpdateCheckMode update_check_mode();

}  // namespace talvion::update
