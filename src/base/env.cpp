/*
 * Reads one environment variable through getenv: the byte reader refuses names that cannot name a
 * variable, and the text reader also refuses values that are not UTF-8.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/utf8.h"

namespace talvion::base {

std::optional<std::string> read_environment_bytes(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // getenv needs a NUL-terminated name, which a string_view need not have.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_environment_variable(std::string_view name) {
  auto text = read_environment_bytes(name);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace talvion::base
