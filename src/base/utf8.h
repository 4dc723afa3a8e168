// Strict UTF-8 validity: the well-formed byte sequences of Unicode (no
// overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace talvion::base {

bool is_valid_utf8(std::string_view bytes);

}  // namespace talvion::base
