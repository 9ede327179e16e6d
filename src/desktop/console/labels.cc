/*
 * Maps stored codes to names for the user through one constant table, keyed by kind and code
 * together. Both code_name and code_option search it with find and fall back to the raw code when
 * there is no row, so an unknown value still shows. code_options builds a whole choice list from
 * code_option. The language is asked for at each call, and no translated text is kept here.
 */
#include "desktop/console/labels.h"

#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

namespace {

struct Named {
  Coded kind;
  std::string_view code;
  const char* context;  // the catalogue's context of the name
  const char* name;     // the Chinese name, the catalogue's text
};

// These contexts go to trc at run time, while the table rows repeat the same words as literals
// inside markc. Change both together, or the name marked and the name looked up no longer agree.
constexpr const char* kStatus = "hypothesis status";
constexpr const char* kDecision = "decision";
constexpr const char* kReasoning = "reasoning mode";
constexpr const char* kResearch = "research mode";
constexpr const char* kTask = "task status";
constexpr const char* kMember = "loop status";

constexpr Named kNames[] = {
    {Coded::HypothesisStatus, "supported", kStatus, i18n::markc("hypothesis status", "支持")},
    {Coded::HypothesisStatus, "refuted", kStatus, i18n::markc("hypothesis status", "反驳")},
    {Coded::HypothesisStatus, "inconclusive", kStatus, i18n::markc("hypothesis status", "无定论")},
    {Coded::Decision, "continue", kDecision, i18n::markc("decision", "继续")},
    {Coded::Decision, "redirected", kDecision, i18n::markc("decision", "已重定向")},
    {Coded::Decision, "converged", kDecision, i18n::markc("decision", "已收敛")},
    {Coded::Decision, "aborted", kDecision, i18n::markc("decision", "已中止")},
    {Coded::Decision, "N/A", kDecision, i18n::markc("decision", "无")},
    {Coded::ReasoningMode, "full", kReasoning, i18n::markc("reasoning mode", "完整循环")},
    {Coded::ReasoningMode, "abduction", kReasoning, i18n::markc("reasoning mode", "只做溯因")},
    {Coded::ReasoningMode, "deduction", kReasoning, i18n::markc("reasoning mode", "只做演绎")},
    {Coded::ReasoningMode, "induction", kReasoning, i18n::markc("reasoning mode", "只做归纳")},
    {Coded::ResearchMode, "linear", kResearch, i18n::markc("research mode", "线性")},
    {Coded::ResearchMode, "loop", kResearch, i18n::markc("research mode", "循环")},
    {Coded::TaskStatus, "pending", kTask, i18n::markc("task status", "待开始")},
    {Coded::TaskStatus, "in_progress", kTask, i18n::markc("task status", "进行中")},
    {Coded::TaskStatus, "complete", kTask, i18n::markc("task status", "已完成")},
    {Coded::TaskStatus, "looping", kTask, i18n::markc("task status", "循环中")},
    {Coded::LoopStatusMember, "research_mode", kMember, i18n::markc("loop status", "研究模式")},
    {Coded::LoopStatusMember, "iteration", kMember, i18n::markc("loop status", "迭代数")},
    {Coded::LoopStatusMember, "max_iterations", kMember, i18n::markc("loop status", "迭代上限")},
    {Coded::LoopStatusMember, "convergence_criteria", kMember, i18n::markc("loop status", "收敛标准")},
    {Coded::LoopStatusMember, "reasoning_mode", kMember, i18n::markc("loop status", "推理模式")},
    {Coded::LoopStatusMember, "checkpoint_on_iteration", kMember, i18n::markc("loop status", "每次迭代后核对")},
    {Coded::LoopStatusMember, "last_hypothesis", kMember, i18n::markc("loop status", "最新假设")},
    {Coded::LoopStatusMember, "last_decision", kMember, i18n::markc("loop status", "最新决定")},
};

// The match is exact and case-sensitive: "N/A" is found under Decision, "n/a" is not. The result
// points into the constant table, so callers may keep it but never free it; nullptr means no row.
const Named* find(Coded kind, std::string_view code) {
  for (const Named& n : kNames)
    if (n.kind == kind && n.code == code) return &n;
  return nullptr;
}

bool english() { return i18n::language() == i18n::Language::En; }

}  // namespace

std::string code_name(Coded kind, std::string_view code) {
  const Named* n = find(kind, code);
  // Decision with "converged" translates "已收敛" in the context "decision"; a code without a row,
  // say "paused", comes back as "paused".
  return n ? i18n::trc(n->context, n->name) : std::string(code);
}

std::string code_option(Coded kind, std::string_view code) {
  const Named* n = find(kind, code);
  if (!n) return std::string(code);
  if (english()) return i18n::trc(n->context, n->name);
  // Reached for every language but English. The table's name is already Chinese, so it is used
  // without a catalogue lookup, and the code stays visible in front: "linear" gives "linear（线性）".
  return std::string(code) + "（" + n->name + "）";
}

ui::Options code_options(Coded kind, std::span<const std::string_view> codes) {
  ui::Options out;
  out.reserve(codes.size());
  // Each entry holds the raw code first and its label second, so the code survives whatever the
  // label's language. Order and duplicates follow codes, and an empty span gives an empty list.
  // The std::string copy frees the entry from the storage behind the view.
  for (std::string_view c : codes) out.emplace_back(std::string(c), code_option(kind, c));
  return out;
}

std::string yes_no(bool value) { return value ? i18n::tr("是") : i18n::tr("否"); }

}  // namespace kestrova::desktop::console
