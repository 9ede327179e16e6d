#include "research/memory.h"

#include <unordered_map>

#include "common/json_write.h"
#include "common/text.h"
#include "engine/convergence.h"
#include "engine/loop_records.h"
#include "i18n/catalogue.h"
#include "research/research_prompt.h"

namespace kestrova::research {

namespace {

constexpr std::string_view kAnswerHead = "请严格返回一个 JSON 对象（不要 markdown 代码块），字段：\n";
// Room kept for the closing line of a memory that leaves iterations out.
constexpr std::size_t kClosingRoom = 160;
// How much of a hypothesis, or of a decision with its reasons, the one-line
// form of an iteration keeps.
constexpr std::size_t kLineText = 120;

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

const json::Value* stage_member(const json::Value& it, std::string_view stage, std::string_view key) {
  const json::Value* s = member(it, stage);
  return s ? member(*s, key) : nullptr;
}

// A member as one trimmed text: a list joined by "；", "" for none.
std::string text_of(const json::Value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_array()) {
    std::string out;
    for (const json::Value& e : v->as_array()) {
      const std::string t = text::trim(json::text_of(e, ""));
      if (t.empty()) continue;
      if (!out.empty()) out += "；";
      out += t;
    }
    return out;
  }
  return text::trim(json::text_of(*v, ""));
}

// s cut to at most max bytes at a character boundary, "…" marking a cut.
std::string cut(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "…";
}

std::string project_line(const engine::ProjectState& p) {
  return "你是科研助手。学科：" + p.discipline + "；方向：" + p.direction + "；课题：" + p.title + "。\n";
}

std::string question_line(std::string_view question) {
  std::string q = text::trim(question);
  if (q.empty()) q = DEFAULT_QUESTION;
  return "问题：" + q + "\n";
}

// The latest selected hypothesis that is not empty, or "".
std::string current_hypothesis(const engine::ProjectState& p) {
  if (!p.iterations.is_array()) return {};
  const json::Array& its = p.iterations.as_array();
  for (std::size_t i = its.size(); i-- > 0;)
    if (std::string h = text_of(stage_member(its[i], "abduction", "selected_hypothesis")); !h.empty()) return h;
  return {};
}

// "supported，置信度 0.9", or "" when nothing was recorded beyond the
// placeholder's inconclusive 0.
std::string results_text(const json::Value& it) {
  const std::string status = text_of(stage_member(it, "induction", "hypothesis_status"));
  const json::Value* c = stage_member(it, "induction", "confidence");
  const bool has_confidence = c && c->is_number() && c->as_real() != 0.0;
  if ((status.empty() || status == "inconclusive") && !has_confidence) return {};
  return (status.empty() ? std::string("inconclusive") : status) + "，置信度 " +
         (c && c->is_number() ? json::real_text(c->as_real()) : std::string("?"));
}

std::string decision_text(const json::Value& it, const std::vector<const IterationNote*>& notes) {
  std::string out = text_of(member(it, "decision"));
  for (const IterationNote* n : notes) {
    if (n->kind == kNoModelNote || n->reason.empty()) continue;
    out += "（" + n->kind + " 的理由：" + n->reason + "）";
  }
  return out;
}

bool without_model(const std::vector<const IterationNote*>& notes) {
  for (const IterationNote* n : notes)
    if (n->kind == kNoModelNote) return true;
  return false;
}

void add_line(std::string& out, std::string_view label, const std::string& value) {
  if (value.empty()) return;
  out.append("- ").append(label).append("：").append(value).append("\n");
}

std::string full_block(const json::Value& it, std::size_t position, const std::vector<const IterationNote*>& notes) {
  const json::Value* index = member(it, "index");
  std::string out = "迭代 #" + (index ? json::text_of(*index) : std::to_string(position + 1));
  if (const std::string t = text_of(member(it, "timestamp")); !t.empty()) out += "（" + t + "）";
  if (without_model(notes)) out += "〔无模型迭代〕";
  out += "\n";
  add_line(out, "选定假设", text_of(stage_member(it, "abduction", "selected_hypothesis")));
  // A hypothesis recorded without its reasons stands as its own rationale:
  // saying it twice tells the model nothing.
  if (const std::string why = text_of(stage_member(it, "abduction", "rationale"));
      why != text_of(stage_member(it, "abduction", "selected_hypothesis")))
    add_line(out, "理由", why);
  add_line(out, "实验设计", text_of(stage_member(it, "deduction", "experiment_design")));
  add_line(out, "预测", text_of(stage_member(it, "deduction", "experimental_prediction")));
  add_line(out, "指标", text_of(stage_member(it, "deduction", "metrics")));
  const std::string results = results_text(it);
  add_line(out, "结果", results.empty() ? std::string("尚未记录") : results);
  if (!results.empty()) {
    add_line(out, "结果摘要", text_of(stage_member(it, "induction", "results_summary")));
    add_line(out, "学到的规律", text_of(stage_member(it, "induction", "learned_patterns")));
    add_line(out, "下一步问题", text_of(stage_member(it, "induction", "next_questions")));
  }
  add_line(out, "决定", decision_text(it, notes));
  return out + "\n";
}

std::string one_line(const json::Value& it, std::size_t position, const std::vector<const IterationNote*>& notes) {
  const json::Value* index = member(it, "index");
  std::string out = "- #" + (index ? json::text_of(*index) : std::to_string(position + 1));
  const std::string results = results_text(it);
  out += "｜" + (results.empty() ? std::string("结果尚未记录") : results);
  if (const std::string h = text_of(stage_member(it, "abduction", "selected_hypothesis")); !h.empty())
    out += "｜假设：" + cut(h, kLineText);
  if (without_model(notes)) out += "｜无模型";
  if (const std::string d = decision_text(it, notes); !d.empty() && d != "continue")
    out += "｜决定：" + cut(d, kLineText);
  return out + "\n";
}

}  // namespace

std::optional<std::string> model_run_refusal(std::string_view reasoning_mode) {
  if (reasoning_mode != "induction") return std::nullopt;
  return i18n::tr(
      "归纳（induction）模式记录的是实验结果，由研究者填写，不调用模型：请在“记录实验结果”里记录这次迭代的结果");
}

std::vector<std::string> asked_fields(std::string_view mode) {
  if (mode == "full") return {"hypothesis", "experiment_design", "prediction", "metrics"};
  if (mode == "abduction") return {"hypothesis", "rationale"};
  if (mode == "deduction") return {"experiment_design", "prediction", "metrics"};
  return {};
}

std::string reasoning_mode_of(const engine::ProjectState& p) {
  if (p.research_mode != "loop" || !p.loop_config.is_object()) return "full";
  const json::Value* mode = p.loop_config.as_object().find("reasoning_mode");
  if (!mode) return "full";
  return json::text_of(*mode, "");
}

std::string mode_prompt(const engine::ProjectState& p, std::string_view question) {
  const std::string mode = reasoning_mode_of(p);
  if (mode == "abduction")
    return project_line(p) + question_line(question) +
           "本次只做溯因（abduction）：提出一个可验证的研究假设，并说明理由。\n" + std::string(kAnswerHead) +
           R"({"hypothesis": "研究假设", "rationale": "提出该假设的理由"})";
  if (mode == "deduction") {
    std::string h = current_hypothesis(p);
    if (h.empty()) h = "（尚无假设：以上面的问题为假设）";
    return project_line(p) + question_line(question) +
           "本次只做演绎（deduction）：为当前假设设计实验，给出可验证的预测和指标。\n当前假设：" + h + "\n" +
           std::string(kAnswerHead) +
           R"({"experiment_design": "实验设计", "prediction": "可验证的预期结果", "metrics": ["指标1", "指标2"]})";
  }
  return research_prompt(p.discipline, p.direction, p.title, question);
}

std::string research_memory(const engine::ProjectState& p, const LoopSettings& settings) {
  const std::size_t budget = settings.memory_budget;
  const json::Array empty;
  const json::Array& its = p.iterations.is_array() ? p.iterations.as_array() : empty;

  std::string out = "研究记忆（本项目此前的 Research Loop，最新在前；共 " + std::to_string(its.size()) + " 次迭代）\n";
  json::Value max_iterations = 10;
  std::string mode = reasoning_mode_of(p);
  std::string criteria_words;
  if (p.loop_config.is_object()) {
    const engine::LoopConfig config = engine::loop_config_from_dict(p.loop_config.as_object());
    max_iterations = config.max_iterations;
    criteria_words = text_of(&config.convergence_criteria);
  }
  out += "推理模式：" + mode + "；迭代上限：" + json::text_of(max_iterations) + "\n";
  out += "收敛标准（研究者的文字）：" + (criteria_words.empty() ? std::string("未填写") : criteria_words) + "\n";
  // The memory is sent to the model as written: in Chinese whatever the pages speak.
  out += "可判定的收敛标准：" + criteria_text(i18n::Language::Zh, settings.criteria, max_iterations) + "\n";
  try {
    out +=
        "当前判断：" + evaluation_text(i18n::Language::Zh, engine::evaluate_convergence(p, settings.criteria)) + "\n";
  } catch (const std::exception&) {
    // Loop data of another shape leaves the judgement out, not the memory.
  }
  out += "\n";
  if (out.size() + kClosingRoom > budget) return cut(std::move(out), budget > 3 ? budget - 3 : 0);

  // The notes by iteration index, looked up once each.
  std::unordered_map<std::int64_t, std::vector<const IterationNote*>> notes;
  for (const IterationNote& n : settings.notes) notes[n.iteration].push_back(&n);
  const auto notes_of = [&](const json::Value& it) {
    std::vector<const IterationNote*> mine;
    const json::Value* index = member(it, "index");
    if (!index || !index->is_int()) return mine;
    const auto found = notes.find(index->as_int());
    if (found == notes.end()) return mine;
    const std::string timestamp = text_of(member(it, "timestamp"));
    for (const IterationNote* n : found->second)
      if (n->timestamp == timestamp) mine.push_back(n);
    return mine;
  };

  std::size_t shown_whole = 0;
  bool older_heading = false;
  std::size_t position = its.size();
  while (position > 0) {
    const json::Value& it = its[position - 1];
    const std::vector<const IterationNote*> mine = notes_of(it);
    if (shown_whole < kMemoryFullIterations && !older_heading) {
      std::string block = full_block(it, position - 1, mine);
      if (out.size() + block.size() + kClosingRoom <= budget) {
        out += block;
        ++shown_whole;
        --position;
        continue;
      }
    }
    std::string line = one_line(it, position - 1, mine);
    const std::string_view heading = "更早的迭代（每次一行）：\n";
    const std::size_t need = line.size() + (older_heading ? 0 : heading.size());
    if (out.size() + need + kClosingRoom > budget) break;
    if (!older_heading) out += heading;
    older_heading = true;
    out += line;
    --position;
  }
  if (position > 0)
    out += "…还有 " + std::to_string(position) + " 次更早的迭代未列出（研究记忆上限 " + std::to_string(budget) +
           " 字节）\n";
  // Each whole iteration ends in a blank line; the memory ends in one newline.
  while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

json::Array research_messages(const engine::ProjectState& p, const LoopSettings& settings, std::string_view question,
                              bool with_memory) {
  json::Array messages;
  if (with_memory) messages.emplace_back(json::Object{{"role", "system"}, {"content", research_memory(p, settings)}});
  messages.emplace_back(json::Object{{"role", "user"}, {"content", mode_prompt(p, question)}});
  return messages;
}

std::string messages_text(const json::Array& messages) {
  std::string out;
  for (const json::Value& m : messages) {
    if (!out.empty()) out += "\n\n";
    const json::Value* role = member(m, "role");
    const json::Value* content = member(m, "content");
    out += "【" + (role ? json::text_of(*role, "") : std::string()) + "】\n" +
           (content ? json::text_of(*content, "") : std::string());
  }
  return out;
}

}  // namespace kestrova::research
