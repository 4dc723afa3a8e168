// Semantic versions (semver.org 2.0.0): parse, write back, order.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::base {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  std::string to_string() const;
};

// Parses "1.2.3-rc.1+build.5"; the error text names what is wrong.
std::expected<SemVer, std::string> parse_version(std::string_view text);

// Precedence, with build metadata ordered too (so 0.1.0+1 > 0.1.0).
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace talvion::base
