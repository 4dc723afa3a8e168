// Reading the process environment as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvion::base {

// The variable's value when it is set and is valid UTF-8 (the empty value
// included); nullopt when it is unset, not UTF-8, or the name cannot name a
// variable (empty, or holding "=" or a NUL byte).
std::optional<std::string> read_environment_variable(std::string_view name);

}  // namespace talvion::base
