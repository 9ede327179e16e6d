// What a project's model calls added up to, its budget, and the warning that
// the next run would likely pass it.
//
// The budget lives in ~/.kestrova-science/projects/<project_id>/budget.json
// (engine::budget_path), an indented JSON object with the optional members
// "max_tokens" (an integer) and "max_cost" (a number, in the currency of the
// profiles' prices), bits 600. No file, or one that cannot be read as such,
// means no budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/profiles.h"
#include "research/receipts.h"

namespace kestrova::research {

// A line that records a comparison's chosen answer (Receipt::repeats_call)
// counts nothing: its call is counted with the comparison's own line.
struct CallTotals {
  std::size_t calls = 0;                // receipts
  std::size_t failures = 0;             // failed calls (cancelled ones not counted)
  std::size_t cancelled = 0;            // cancelled calls
  std::int64_t tokens_in = 0;           // prompt tokens reported
  std::int64_t tokens_out = 0;          // completion tokens reported
  std::int64_t tokens_total = 0;        // total tokens reported (or in + out where no total came)
  std::size_t calls_with_usage = 0;     // calls whose answer reported usage
  std::int64_t model_ms = 0;            // time spent in model calls
  std::optional<double> cost;           // of the calls with usage and known prices
  std::size_t calls_without_price = 0;  // calls with usage whose prices are unknown
};

// The price of a receipt: the prices it recorded, else those of the profile
// it names among profiles, else none.
std::optional<Prices> price_of(const Receipt& receipt, const std::vector<model::Profile>& profiles);

// The cost of one call: tokens in × input price + tokens out × output price,
// per million; none without usage or prices.
std::optional<double> cost_of(const Receipt& receipt, const std::vector<model::Profile>& profiles);

CallTotals call_totals(const std::vector<Receipt>& receipts, const std::vector<model::Profile>& profiles);

struct Budget {
  std::optional<std::int64_t> max_tokens;
  std::optional<double> max_cost;
  bool empty() const { return !max_tokens && !max_cost; }
  friend bool operator==(const Budget&, const Budget&) = default;
};

// The project's budget; an empty one when none is stored or the file is not
// a budget. Throws engine::ProjectNotFoundError for a project that is not
// there; other file-system failures propagate.
Budget load_budget(std::string_view project_id);

// Stores the budget (an empty one removes both limits). Refuses a negative
// limit or a cost that is not finite with std::invalid_argument, writing
// nothing. Throws engine::ProjectNotFoundError for a project that is not
// there.
void save_budget(std::string_view project_id, const Budget& budget);

// The budget's warning for the next run, from the project's receipts: what
// has been used, plus what one run took on average, against each limit. A
// text when the limit has been reached already or the estimate passes it
// (in the interface language, its figures as the language writes them);
// none without a budget or below it.
std::optional<std::string> budget_warning(std::string_view project_id);

// The same, from totals already at hand.
std::optional<std::string> budget_warning(const Budget& budget, const CallTotals& totals);

}  // namespace kestrova::research
