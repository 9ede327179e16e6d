// The project's model calls: their totals, the check of the receipts' chain,
// and the budget with its warning.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/number_text.h"
#include "common/text.h"
#include "desktop/console/project_view.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "model/profiles.h"
#include "research/call_totals.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {

namespace {

// Divides as a double, so that 1500 ms becomes 1.5 and not 1.
std::string seconds_text(std::int64_t ms) { return i18n::decimal_text(static_cast<double>(ms) / 1000.0, 1) + " s"; }

std::string money_text(double amount) { return i18n::decimal_text(amount, 4); }

template <typename N>
std::string count(N n) {
  return i18n::count_text(static_cast<long long>(n));
}

// The number that lets trn pick the plural form; count gives the same number as the text to show.
// Both must be given the same counter.
template <typename N>
long plural(N n) {
  return static_cast<long>(n);
}

// Builds one line from parts. Failures are shown even at zero, cancelled calls only when there are
// some. The end depends on the cost: the sum when there is one, a hint about prices when only
// usage is known, nothing when neither is.
std::string totals_text(const research::CallTotals& t) {
  std::string out = i18n::fill(i18n::trn("调用 {0} 次，失败 {1} 次", "调用 {0} 次，失败 {1} 次", plural(t.calls)),
                               {count(t.calls), count(t.failures)});
  if (t.cancelled > 0)
    out += i18n::fill(i18n::trn("，取消 {0} 次", "，取消 {0} 次", plural(t.cancelled)), {count(t.cancelled)});
  out += i18n::fill(i18n::tr("；tokens：输入 {0}，输出 {1}"), {count(t.tokens_in), count(t.tokens_out)});
  out += i18n::fill(i18n::tr("；模型用时 {0}"), {seconds_text(t.model_ms)});
  if (t.cost) {
    out += i18n::fill(i18n::tr("；费用 {0}"), {money_text(*t.cost)});
    // Says how many calls the sum leaves out, so that it isn't read as the cost of all of them.
    if (t.calls_without_price > 0)
      out += i18n::fill(
          i18n::trn("（另有 {0} 次调用未设价格）", "（另有 {0} 次调用未设价格）", plural(t.calls_without_price)),
          {count(t.calls_without_price)});
  } else if (t.calls_with_usage > 0) {
    out += i18n::tr("；在设置页为配置填写每百万 token 的价格后即显示费用");
  }
  return out;
}

// Relies on first_broken being set whenever intact() is false, as it is dereferenced without a
// check. A torn last line doesn't count as a break: it is added to the message of an intact chain.
std::string chain_text(const research::ChainCheck& check) {
  if (!check.intact())
    return i18n::fill(i18n::tr("❌ 收据链在第 {0} 行断开：{1}"), {std::to_string(*check.first_broken), check.reason});
  std::string out = i18n::fill(i18n::trn("✅ 收据链完整（{0} 条）", "✅ 收据链完整（{0} 条）", plural(check.lines)),
                               {count(check.lines)});
  if (check.torn_tail) out += i18n::tr("；最后一行写入中断，已忽略");
  return out;
}

// A limit as typed: none when empty; refused unless a number of at least 0.
std::optional<double> typed_limit(const std::string& typed, bool whole, const std::string& what) {
  const std::string t = text::trim(typed);
  if (t.empty()) return std::nullopt;
  // Text that is no finite number becomes -1 and so meets the same refusal as a negative one.
  const double value = text::finite_number(t).value_or(-1);
  // A whole limit must equal its floor: 2.5 is refused, as 2 differs from it, and 0 passes. The
  // bound 9e15 lies below 2^53, where a double still holds every integer exactly, so the later
  // cast to int64 changes nothing.
  if (value < 0 || (whole && (value != std::floor(value) || value > 9e15)))
    throw Refused(i18n::fill(
        whole ? i18n::tr("{0}须是不小于 0 的整数，而不是“{1}”") : i18n::tr("{0}须是不小于 0 的数字，而不是“{1}”"),
        {what, t}));
  return value;
}

// A limit as the box holds it, as it can be typed again: no grouping.
std::string limit_text(const std::optional<double>& v) {
  if (!v) return "";
  char buf[64];
  // Fixed notation always writes a decimal point, which stops the stripping of zeros below.
  std::snprintf(buf, sizeof buf, "%.4f", *v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  // 12.5 goes from "12.5000" to "12.5"; 10 goes from "10.0000" to "10." and here to "10", its own
  // zero kept.
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

void build_calls(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("模型调用"), 2, "text-lg font-semibold mt-4");
  // The labels start empty; refresh fills them.
  auto& totals = page.label("").named("calls_totals");
  auto& chain = page.label("").named("calls_chain");
  auto& warning = page.label("").named("budget_warning");
  auto& max_tokens = page.input(i18n::tr("预算：tokens 上限（留空则不限）"), "", "w-64").named("budget_tokens");
  auto& max_cost = page.input(i18n::tr("预算：费用上限（留空则不限）"), "", "w-64").named("budget_cost");
  auto& save = page.button(i18n::tr("保存预算"));
  auto& status = page.status().named("budget_status");
  max_tokens.submits(save);
  max_cost.submits(save);

  // The view keeps its refreshers: one holding the view itself would keep
  // every visit's view alive for good.
  const auto refresh = [v = view.get(), &totals, &chain, &warning, &max_tokens,
                        &max_cost](const engine::ProjectOutline&) {
    try {
      const research::CallsLog log = research::read_calls(v->project_id);
      const research::CallTotals t = research::call_totals(log.receipts, model::load_profiles().items);
      totals.set_text(t.calls == 0 ? i18n::tr("还没有模型调用。") : totals_text(t));
      // Left blank only when the log has no lines either: lines that yield no call are still
      // checked.
      chain.set_text(t.calls == 0 && log.lines == 0 ? "" : chain_text(research::verify_calls(v->project_id)));
      const research::Budget budget = research::load_budget(v->project_id);
      // Puts the stored limits back into the boxes, so text typed but not saved is replaced at
      // each refresh.
      max_tokens.set_value(budget.max_tokens ? std::to_string(*budget.max_tokens) : "");
      max_cost.set_value(limit_text(budget.max_cost));
      warning.set_text(research::budget_warning(budget, t).value_or(""));
    } catch (const std::exception& e) {
      // Takes the place of the totals. Whatever was set before the failure stays: if the budget
      // can't be loaded, the chain is already new while boxes and warning keep their old content.
      totals.set_text(i18n::fill(i18n::tr("❌ 无法读取模型调用收据：{0}"), {e.what()}));
    }
  };
  save.on_click([view, &max_tokens, &max_cost, &status, refresh] {
    // Starts without limits, so an empty box removes its limit. Both boxes are checked before
    // anything is saved: a bad cost keeps a good token limit from being stored too.
    research::Budget budget;
    try {
      if (const auto t = typed_limit(max_tokens.value(), true, i18n::tr("tokens 上限")))
        budget.max_tokens = static_cast<std::int64_t>(*t);
      budget.max_cost = typed_limit(max_cost.value(), false, i18n::tr("费用上限"));
      research::save_budget(view->project_id, budget);
    } catch (const std::exception& e) {
      // Returns without a refresh, which would overwrite the typed text before it can be
      // corrected.
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    status.set_text(budget.empty() ? i18n::tr("✅ 已取消预算") : i18n::tr("✅ 预算已保存"));
    // Compares the totals with the new limits at once. The outline only fits the signature;
    // refresh doesn't use it.
    refresh(view->shown);
  });
  view->on_show(kCalls, refresh);
}

}  // namespace kestrova::desktop::console
