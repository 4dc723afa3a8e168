#include "url/match_budget.h"

#include <atomic>

namespace talvion::url {
namespace {

std::atomic<std::uint64_t> spent_budgets{0};

}  // namespace

UBool MatchBudget::take_unit(const void* budget, int32_t /*units_of_this_match*/) {
  auto* self = static_cast<MatchBudget*>(const_cast<void*>(budget));
  if (--self->units_ > 0) return true;
  // The match stops here, and no later match of the call starts.
  spent_budgets.fetch_add(1, std::memory_order_relaxed);
  return false;
}

std::uint64_t spent_match_budgets() { return spent_budgets.load(std::memory_order_relaxed); }

}  // namespace talvion::url
