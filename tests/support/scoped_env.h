// Sets or unsets one environment variable for a scope; the old value (or
// its absence) comes back when the scope ends. Tests that change the
// environment run their cases in one thread.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace talvion::testing {

class ScopedEnv {
 public:
  // `value` none: the variable is unset for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace talvion::testing
