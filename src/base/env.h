// Reading the process environment as text, or as bytes where the value is a
// path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvion::base {

// The variable's value when it is set and is valid UTF-8 (the empty value
// included); nullopt when it is unset, not UTF-8, or the name cannot name a
// variable (empty, or holding "=" or a NUL byte).
std::optional<std::string> read_environment_variable(std::string_view name);

// The variable's value as the bytes it holds, whatever their encoding (a
// path on Linux is bytes); nullopt when it is unset or the name cannot name
// a variable.
std::optional<std::string> read_environment_bytes(std::string_view name);

}  // namespace talvion::base
