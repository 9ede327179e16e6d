// The project's model calls: their totals, the check of the receipts' chain,
// and the budget with its warning.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/number_text.h"
#include "common/text.h"
#include "desktop/console/project_view.h"
#include "model/profiles.h"
#include "research/call_totals.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {

namespace {

std::string seconds_text(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string money_text(double amount) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", amount);
  return buf;
}

std::string totals_text(const research::CallTotals& t) {
  std::string out = "调用 " + std::to_string(t.calls) + " 次，失败 " + std::to_string(t.failures) + " 次";
  if (t.cancelled > 0) out += "，取消 " + std::to_string(t.cancelled) + " 次";
  out += "；tokens：输入 " + std::to_string(t.tokens_in) + "，输出 " + std::to_string(t.tokens_out);
  out += "；模型用时 " + seconds_text(t.model_ms);
  if (t.cost) {
    out += "；费用 " + money_text(*t.cost);
    if (t.calls_without_price > 0) out += "（另有 " + std::to_string(t.calls_without_price) + " 次调用未设价格）";
  } else if (t.calls_with_usage > 0) {
    out += "；在设置页为配置填写每百万 token 的价格后即显示费用";
  }
  return out;
}

std::string chain_text(const research::ChainCheck& check) {
  if (!check.intact()) return "❌ 收据链在第 " + std::to_string(*check.first_broken) + " 行断开：" + check.reason;
  std::string out = "✅ 收据链完整（" + std::to_string(check.lines) + " 条）";
  if (check.torn_tail) out += "；最后一行写入中断，已忽略";
  return out;
}

// A limit as typed: none when empty; refused unless a number of at least 0.
std::optional<double> typed_limit(const std::string& typed, bool whole, const char* what) {
  const std::string t = text::trim(typed);
  if (t.empty()) return std::nullopt;
  const double value = text::finite_number(t).value_or(-1);
  if (value < 0 || (whole && (value != std::floor(value) || value > 9e15)))
    throw Refused(std::string(what) + "须是不小于 0 的" + (whole ? "整数" : "数字") + "，而不是“" + t + "”");
  return value;
}

std::string limit_text(const std::optional<double>& v) {
  if (!v) return "";
  std::string s = money_text(*v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

void build_calls(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("模型调用", 2, "text-lg font-semibold mt-4");
  auto& totals = page.label("").named("calls_totals");
  auto& chain = page.label("").named("calls_chain");
  auto& warning = page.label("").named("budget_warning");
  auto& max_tokens = page.input("预算：tokens 上限（留空则不限）", "", "w-64").named("budget_tokens");
  auto& max_cost = page.input("预算：费用上限（留空则不限）", "", "w-64").named("budget_cost");
  auto& save = page.button("保存预算");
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
      totals.set_text(t.calls == 0 ? "还没有模型调用。" : totals_text(t));
      chain.set_text(t.calls == 0 && log.lines == 0 ? "" : chain_text(research::verify_calls(v->project_id)));
      const research::Budget budget = research::load_budget(v->project_id);
      max_tokens.set_value(budget.max_tokens ? std::to_string(*budget.max_tokens) : "");
      max_cost.set_value(limit_text(budget.max_cost));
      warning.set_text(research::budget_warning(budget, t).value_or(""));
    } catch (const std::exception& e) {
      totals.set_text(std::string("❌ 无法读取模型调用收据：") + e.what());
    }
  };
  save.on_click([view, &max_tokens, &max_cost, &status, refresh] {
    research::Budget budget;
    try {
      if (const auto t = typed_limit(max_tokens.value(), true, "tokens 上限"))
        budget.max_tokens = static_cast<std::int64_t>(*t);
      budget.max_cost = typed_limit(max_cost.value(), false, "费用上限");
      research::save_budget(view->project_id, budget);
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    status.set_text(budget.empty() ? "✅ 已取消预算" : "✅ 预算已保存");
    refresh(view->shown);
  });
  view->on_show(kCalls, refresh);
}

}  // namespace kestrova::desktop::console
