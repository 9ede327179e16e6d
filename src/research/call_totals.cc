/*
 * Adds up what a project's calls used and cost, and warns when its budget is reached or the next
 * call would probably exceed it. Prices come from the receipt or else from a model profile;
 * call_totals sums tokens and costs, and budget_warning compares those sums with the limits that
 * load_budget reads and save_budget writes. Absent values carry meaning throughout: no limit, no
 * usage reported, or no price known, each kept apart from zero.
 */
#include "research/call_totals.h"

#include <cmath>
#include <stdexcept>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "platform/env.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

std::int64_t tokens_in(const Receipt& r) { return r.usage ? r.usage->prompt_tokens.value_or(0) : 0; }
std::int64_t tokens_out(const Receipt& r) { return r.usage ? r.usage->completion_tokens.value_or(0) : 0; }
// A reported total wins even when it differs from the sum of the parts; without one, 100 in and 20
// out count as 120.
std::int64_t tokens_total(const Receipt& r) {
  if (!r.usage) return 0;
  return r.usage->total_tokens.value_or(tokens_in(r) + tokens_out(r));
}

std::string money(double amount) { return i18n::decimal_text(amount, 4); }

std::string tokens(std::int64_t n) { return i18n::count_text(static_cast<long long>(n)); }

}  // namespace

// Prices stored in the receipt come first, so a later change to the profile does not alter that
// call's cost. Otherwise the first profile of that name with both prices decides; one with a
// single price is passed over.
std::optional<Prices> price_of(const Receipt& receipt, const std::vector<model::Profile>& profiles) {
  if (receipt.prices) return receipt.prices;
  if (receipt.profile.empty()) return std::nullopt;
  for (const model::Profile& p : profiles)
    if (p.name == receipt.profile && p.input_price && p.output_price) return Prices{*p.input_price, *p.output_price};
  return std::nullopt;
}

// Empty means the cost is unknown, not that the call was free. Prices are per million tokens: 100
// in at 2 and 20 out at 10 give (200 + 200) / 1e6 = 0.0004.
std::optional<double> cost_of(const Receipt& receipt, const std::vector<model::Profile>& profiles) {
  if (!receipt.usage) return std::nullopt;
  const std::optional<Prices> prices = price_of(receipt, profiles);
  if (!prices) return std::nullopt;
  return (static_cast<double>(tokens_in(receipt)) * prices->input_per_million +
          static_cast<double>(tokens_out(receipt)) * prices->output_per_million) /
         1e6;
}

CallTotals call_totals(const std::vector<Receipt>& receipts, const std::vector<model::Profile>& profiles) {
  CallTotals t;
  for (const Receipt& r : receipts) {
    if (r.repeats_call()) continue;  // counted with the comparison's own line
    ++t.calls;
    if (r.outcome == kFailed) ++t.failures;
    if (r.outcome == kCancelled) ++t.cancelled;
    t.model_ms += r.duration_ms;
    // Calls, failures and time are already counted here, so a call that reported no usage is
    // missing only from the token and cost sums.
    if (!r.usage) continue;
    ++t.calls_with_usage;
    t.tokens_in += tokens_in(r);
    t.tokens_out += tokens_out(r);
    t.tokens_total += tokens_total(r);
    if (const std::optional<double> cost = cost_of(r, profiles)) {
      t.cost = t.cost.value_or(0) + *cost;
    } else {
      // Reached only by calls with usage, so this count never exceeds calls_with_usage;
      // budget_warning relies on that when it subtracts the two.
      ++t.calls_without_price;
    }
  }
  return t;
}

Budget load_budget(std::string_view project_id) {
  require_project(project_id);
  const fs::path path = engine::budget_path(project_id);
  std::error_code check;
  if (!platform::env().exists(path, true, check)) {
    // A failed check is not the same as a missing file: taking it for one would silently drop the
    // limits.
    if (check) throw fs::filesystem_error("cannot check for the budget", path, check);
    return {};
  }
  Budget budget;
  try {
    const json::Value doc = json::parse(files::read_file(path));
    if (!doc.is_object()) return {};
    // Each limit is checked on its own: a negative or wrongly typed one stays unset while the
    // other still applies.
    if (const json::Value* t = doc.as_object().find("max_tokens"); t && t->is_int() && t->as_int() >= 0)
      budget.max_tokens = t->as_int();
    if (const json::Value* c = doc.as_object().find("max_cost");
        c && c->is_number() && std::isfinite(c->as_real()) && c->as_real() >= 0)
      budget.max_cost = c->as_real();
  } catch (const json::Utf8Error&) {
    // Content that does not parse counts as no budget; other errors from reading the file go on to
    // the caller.
    return {};
  } catch (const json::ParseError&) {
    return {};
  }
  return budget;
}

void save_budget(std::string_view project_id, const Budget& budget) {
  if (budget.max_tokens && *budget.max_tokens < 0) throw std::invalid_argument("a token budget cannot be negative");
  // NaN compares false with everything, so the sign test alone would let it through. Both limits
  // are checked before anything is written.
  if (budget.max_cost && (!std::isfinite(*budget.max_cost) || *budget.max_cost < 0))
    throw std::invalid_argument("a cost budget must be a number of at least 0");
  require_project(project_id);
  json::Object doc;
  // An unset limit is left out of the document, which load_budget reads back as no limit.
  if (budget.max_tokens) doc.set("max_tokens", static_cast<long long>(*budget.max_tokens));
  if (budget.max_cost) doc.set("max_cost", *budget.max_cost);
  const fs::path path = engine::budget_path(project_id);
  platform::env().create_directory(path.parent_path(), fs::perms::owner_all);
  files::write_file_atomic(path, json::dump(json::Value(std::move(doc)), json::Style::Indented), kFileMode);
}

// Tokens are judged before cost, and the first warning found is the only one returned. The next
// call is estimated as the average so far: 900 tokens over 3 calls make 300, so a budget of 1000
// warns (1200 > 1000), while one of 1200 does not.
std::optional<std::string> budget_warning(const Budget& budget, const CallTotals& totals) {
  if (budget.max_tokens) {
    const std::int64_t used = totals.tokens_total;
    const std::int64_t next =
        totals.calls_with_usage > 0 ? used / static_cast<std::int64_t>(totals.calls_with_usage) : 0;
    // Tested before the estimate, since a budget already reached would mostly satisfy that test
    // too. A budget of 0 counts as reached even with nothing used.
    if (used >= *budget.max_tokens)
      return i18n::fill(i18n::tr("⚠️ 预算提醒：已用 {0} tokens，已达到本项目的预算 {1} tokens"),
                        {tokens(used), tokens(*budget.max_tokens)});
    if (used + next > *budget.max_tokens)
      return i18n::fill(i18n::tr("⚠️ 预算提醒：已用 {0} tokens，下一次运行约需 {1} "
                                 "tokens，很可能超出本项目的预算 "
                                 "{2} tokens"),
                        {tokens(used), tokens(next), tokens(*budget.max_tokens)});
  }
  // Without a single priced call there is no cost to compare, so a cost budget gives no warning.
  if (budget.max_cost && totals.cost) {
    const double used = *totals.cost;
    // The average is taken over priced calls only; unpriced ones would pull it down. With 4 calls
    // reporting usage, 1 of them unpriced, and 0.6 spent, the next is put at 0.2.
    const std::size_t priced = totals.calls_with_usage - totals.calls_without_price;
    const double next = priced > 0 ? used / static_cast<double>(priced) : 0;
    if (used >= *budget.max_cost)
      return i18n::fill(i18n::tr("⚠️ 预算提醒：已花费 {0}，已达到本项目的预算 {1}"),
                        {money(used), money(*budget.max_cost)});
    if (used + next > *budget.max_cost)
      return i18n::fill(
          i18n::tr(
              "⚠️ 预算提醒：已花费 {0}，下一次运行约需 {1}，很可能超出本项目的预算 "
              "{2}"),
          {money(used), money(next), money(*budget.max_cost)});
  }
  return std::nullopt;
}

std::optional<std::string> budget_warning(std::string_view project_id) {
  const Budget budget = load_budget(project_id);
  // Without limits, the receipts and profiles need not be loaded at all.
  if (budget.empty()) return std::nullopt;
  return budget_warning(budget, call_totals(read_calls(project_id).receipts, model::load_profiles().items));
}

}  // namespace kestrova::research
