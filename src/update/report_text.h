// Outside text made fit for one report line: ill-formed UTF-8 replaced, and
// control characters written as escapes, so that a name from an archive or a
// manifest can neither break the line nor end it early.
#pragma once

#include <string>
#include <string_view>

namespace talvion::update {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart).
std::string lossy_utf8(std::string_view text);

// The text with each byte 0x00 to 0x1F and 0x7F written as an escape: "\0",
// "\t", "\n", "\r", or "\x" and two lowercase hexadecimal digits.
std::string escape_control_characters(std::string_view text);

}  // namespace talvion::update
