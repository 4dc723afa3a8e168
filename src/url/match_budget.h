// The work one call of the URL pattern matcher may spend in ICU's
// regular-expression engine, and how many calls have run out of it.
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace talvion::url {

// The work one call (one test(), one exec(), one check of a protocol
// against the special schemes) may spend in the regular-expression engine,
// in ICU's time units of 10,000 engine steps: a fixed part, and one unit
// for every so many bytes of the inputs, so that a linear match of a long
// address still ends while backtracking on a short one (nested repeats such
// as "(.*)*" take exponential time) stops after a fraction of a second.
// A match that runs out ends in an error, which counts as no match, and so
// does every later match of the same call.
inline constexpr std::int64_t MATCH_TIME_UNITS = 100;
inline constexpr std::size_t MATCH_BYTES_PER_TIME_UNIT = 1000;

// The engine's time units left to one call.
class MatchBudget {
 public:
  explicit MatchBudget(std::size_t input_bytes)
      : units_(MATCH_TIME_UNITS +
               static_cast<std::int64_t>(input_bytes / MATCH_BYTES_PER_TIME_UNIT)) {}

  bool spent() const { return units_ <= 0; }

  // ICU calls this once per time unit of a match; false stops the match.
  static UBool take_unit(const void* budget, int32_t units_of_this_match);

 private:
  std::int64_t units_;
};

// How many calls of this process have run out of their budget so far. A
// call stopped by its budget answers as one whose match fails; this count
// tells the two apart.
std::uint64_t spent_match_budgets();

}  // namespace talvion::url
