/*
 * Turns a project's state and loop settings into the messages for a model run. research_messages
 * puts the text of research_memory, if wanted, as a system message before the user message from
 * mode_prompt, and messages_text renders such a list for reading. The memory is a header followed
 * by the iterations from the newest back, each measured against the byte budget before it is
 * appended. Stored iterations are read through helpers that treat a missing member, or a parent
 * that is not an object, as absent, so incomplete records still give text. The language is handed
 * down to the helpers that write for the model, which keeps the fixed wording of one message in
 * one language.
 */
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

using i18n::Language;

// The texts here are written as the model reads them in Chinese; the
// catalogue gives the English a project in English sends. The short ones are
// in a context of their own ("research memory"): the model reads them, not a
// page.
std::string answer_head(Language language) {
  return i18n::tr(language, "请严格返回一个 JSON 对象（不要 markdown 代码块），字段：\n");
}

// Room kept for the closing line of a memory that leaves iterations out.
constexpr std::size_t kClosingRoom = 160;
// How much of a hypothesis, or of a decision with its reasons, the one-line
// form of an iteration keeps.
constexpr std::size_t kLineText = 120;

// Returns a pointer into v, valid only as long as v is, or null both for a value that is not an
// object and for a missing key. Callers therefore test one pointer and need not check the shape
// first.
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

const json::Value* stage_member(const json::Value& it, std::string_view stage, std::string_view key) {
  const json::Value* s = member(it, stage);
  return s ? member(*s, key) : nullptr;
}

// A member as one trimmed text: a list joined by `separator` ("；" in
// Chinese), "" for none.
std::string text_of(const json::Value* v, std::string_view separator = "；") {
  if (!v || v->is_null()) return {};
  if (v->is_array()) {
    std::string out;
    for (const json::Value& e : v->as_array()) {
      const std::string t = text::trim(json::text_of(e, ""));
      // Blank elements are passed over before the separator is added, so "a", " ", "b" gives "a；b"
      // with no doubled separator.
      if (t.empty()) continue;
      if (!out.empty()) out += separator;
      out += t;
    }
    return out;
  }
  return text::trim(json::text_of(*v, ""));
}

// s cut to at most max bytes at a character boundary, "…" marking a cut.
std::string cut(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // Past the check above s[max] exists. A byte of the form 10xxxxxx continues a UTF-8 character,
  // so end moves back to the byte that starts one: "中文" with max 4 steps from 4 to 3 and keeps
  // "中". The mark comes on top of max and takes three bytes, which a caller with a hard limit has
  // to subtract.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "…";
}

std::string project_line(const engine::ProjectState& p, Language language) {
  return i18n::fill(i18n::tr(language, "你是科研助手。学科：{0}；方向：{1}；课题：{2}。\n"),
                    {p.discipline, p.direction, p.title});
}

std::string question_line(std::string_view question, Language language) {
  std::string q = text::trim(question);
  // The default question goes through the catalogue as well, while a question that was given
  // stands as typed apart from the trimming.
  if (q.empty()) q = i18n::tr(language, DEFAULT_QUESTION);
  return i18n::fill(i18n::tr(language, "问题：{0}\n"), {q});
}

// The latest selected hypothesis that is not empty, or "".
std::string current_hypothesis(const engine::ProjectState& p) {
  if (!p.iterations.is_array()) return {};
  const json::Array& its = p.iterations.as_array();
  // The test comes before the decrement, so i runs from the last iteration down to 0 and an empty
  // array never enters the loop. Iterations without a hypothesis are passed over, not taken as the
  // answer.
  for (std::size_t i = its.size(); i-- > 0;)
    if (std::string h = text_of(stage_member(its[i], "abduction", "selected_hypothesis")); !h.empty()) return h;
  return {};
}

// "supported，置信度 0.9", or "" when nothing was recorded beyond the
// placeholder's inconclusive 0.
std::string results_text(const json::Value& it, Language language) {
  const std::string status = text_of(stage_member(it, "induction", "hypothesis_status"));
  const json::Value* c = stage_member(it, "induction", "confidence");
  // A confidence of exactly 0 counts as not recorded, but only beside an empty or "inconclusive"
  // status: "supported" with 0 is still reported. An empty status with 0.4 reads as "inconclusive"
  // with 0.4, and a status without a numeric confidence shows "?".
  const bool has_confidence = c && c->is_number() && c->as_real() != 0.0;
  if ((status.empty() || status == "inconclusive") && !has_confidence) return {};
  return i18n::fill(i18n::trc(language, "research memory", "{0}，置信度 {1}"),
                    {status.empty() ? std::string("inconclusive") : status,
                     c && c->is_number() ? json::real_text(c->as_real()) : std::string("?")});
}

std::string decision_text(const json::Value& it, const std::vector<const IterationNote*>& notes, Language language) {
  // The stored decision comes first, then the reason of each note in the order of the notes. The
  // kind is named with each reason because an iteration may carry several notes, and a note's kind
  // can differ from the decision stored now. No-model notes are skipped here, since the callers
  // mark those iterations by themselves.
  std::string out = text_of(member(it, "decision"));
  for (const IterationNote* n : notes) {
    if (n->kind == kNoModelNote || n->reason.empty()) continue;
    out += i18n::fill(i18n::trc(language, "research memory", "（{0} 的理由：{1}）"), {n->kind, n->reason});
  }
  return out;
}

bool without_model(const std::vector<const IterationNote*>& notes) {
  for (const IterationNote* n : notes)
    if (n->kind == kNoModelNote) return true;
  return false;
}

// The labels of an iteration's lines, looked up once per memory.
struct Labels {
  // The initialisers use the parameter, which hides the member of the same name. Labels holding
  // {0} are patterns for i18n::fill and the others are plain words, so a changed text must keep
  // its placeholders.
  explicit Labels(Language language)
      : language(language),
        line(i18n::trc(language, "research memory", "- {0}：{1}\n")),
        hypothesis(i18n::trc(language, "research memory", "选定假设")),
        rationale(i18n::trc(language, "research memory", "理由")),
        design(i18n::trc(language, "research memory", "实验设计")),
        prediction(i18n::trc(language, "research memory", "预测")),
        metrics(i18n::trc(language, "research memory", "指标")),
        results(i18n::trc(language, "research memory", "结果")),
        not_yet(i18n::trc(language, "research memory", "尚未记录")),
        summary(i18n::trc(language, "research memory", "结果摘要")),
        patterns(i18n::trc(language, "research memory", "学到的规律")),
        questions(i18n::trc(language, "research memory", "下一步问题")),
        decision(i18n::trc(language, "research memory", "决定")),
        heading(i18n::trc(language, "research memory", "迭代 #{0}")),
        timestamp(i18n::trc(language, "research memory", "（{0}）")),
        no_model_heading(i18n::trc(language, "research memory", "〔无模型迭代〕")),
        short_line(i18n::trc(language, "research memory", "- #{0}｜{1}")),
        results_not_yet(i18n::trc(language, "research memory", "结果尚未记录")),
        short_hypothesis(i18n::trc(language, "research memory", "｜假设：{0}")),
        short_no_model(i18n::trc(language, "research memory", "｜无模型")),
        short_decision(i18n::trc(language, "research memory", "｜决定：{0}")),
        separator(i18n::trc(language, "research memory", "；")) {}
  Language language;
  std::string line, hypothesis, rationale, design, prediction, metrics, results, not_yet, summary, patterns, questions,
      decision, heading, timestamp, no_model_heading, short_line, results_not_yet, short_hypothesis, short_no_model,
      short_decision, separator;
};

void add_line(std::string& out, const Labels& labels, std::string_view label, const std::string& value) {
  // An empty value drops its whole line, which lets full_block pass every field without testing
  // it.
  if (value.empty()) return;
  out += i18n::fill(labels.line, {label, value});
}

std::string full_block(const json::Value& it, std::size_t position, const std::vector<const IterationNote*>& notes,
                       const Labels& l) {
  // The stored index names the iteration; the zero-based position only stands in when there is
  // none, so position 0 then reads as #1.
  const json::Value* index = member(it, "index");
  std::string out = i18n::fill(l.heading, {index ? json::text_of(*index) : std::to_string(position + 1)});
  if (const std::string t = text_of(member(it, "timestamp")); !t.empty()) out += i18n::fill(l.timestamp, {t});
  if (without_model(notes)) out += l.no_model_heading;
  out += "\n";
  add_line(out, l, l.hypothesis, text_of(stage_member(it, "abduction", "selected_hypothesis"), l.separator));
  // A hypothesis recorded without its reasons stands as its own rationale:
  // saying it twice tells the model nothing.
  if (const std::string why = text_of(stage_member(it, "abduction", "rationale"), l.separator);
      why != text_of(stage_member(it, "abduction", "selected_hypothesis"), l.separator))
    add_line(out, l, l.rationale, why);
  add_line(out, l, l.design, text_of(stage_member(it, "deduction", "experiment_design"), l.separator));
  add_line(out, l, l.prediction, text_of(stage_member(it, "deduction", "experimental_prediction"), l.separator));
  add_line(out, l, l.metrics, text_of(stage_member(it, "deduction", "metrics"), l.separator));
  // The results line is written either way, so the model can tell an open experiment from a
  // finished one. Summary, patterns and questions follow only when results_text found something,
  // which keeps the texts of a placeholder from reading as findings.
  const std::string results = results_text(it, l.language);
  add_line(out, l, l.results, results.empty() ? l.not_yet : results);
  if (!results.empty()) {
    add_line(out, l, l.summary, text_of(stage_member(it, "induction", "results_summary"), l.separator));
    add_line(out, l, l.patterns, text_of(stage_member(it, "induction", "learned_patterns"), l.separator));
    add_line(out, l, l.questions, text_of(stage_member(it, "induction", "next_questions"), l.separator));
  }
  add_line(out, l, l.decision, decision_text(it, notes, l.language));
  // The extra newline sets the blocks apart; research_memory trims it where a block comes last.
  return out + "\n";
}

std::string one_line(const json::Value& it, std::size_t position, const std::vector<const IterationNote*>& notes,
                     const Labels& l) {
  const json::Value* index = member(it, "index");
  const std::string results = results_text(it, l.language);
  std::string out = i18n::fill(l.short_line, {index ? json::text_of(*index) : std::to_string(position + 1),
                                              results.empty() ? l.results_not_yet : results});
  // The limit counts bytes, so 120 keeps about 40 Chinese characters of three bytes each.
  if (const std::string h = text_of(stage_member(it, "abduction", "selected_hypothesis"), l.separator); !h.empty())
    out += i18n::fill(l.short_hypothesis, {cut(h, kLineText)});
  if (without_model(notes)) out += l.short_no_model;
  // A bare "continue" is left out to save room. With a noted reason appended the text no longer
  // equals that word, and the decision is shown.
  if (const std::string d = decision_text(it, notes, l.language); !d.empty() && d != "continue")
    out += i18n::fill(l.short_decision, {cut(d, kLineText)});
  return out + "\n";
}

}  // namespace

// The refusal is meant for the person, not the model, so it is looked up without a language
// argument, unlike the prompt texts below.
std::optional<std::string> model_run_refusal(std::string_view reasoning_mode) {
  if (reasoning_mode != "induction") return std::nullopt;
  return i18n::tr(
      "归纳（induction）模式记录的是实验结果，由研究者填写，不调用模型：请在“记录实验结果”里记录这次迭代的结果");
}

// The names for "abduction" and "deduction" have to match the keys of the answer forms written out
// in mode_prompt; change both together.
std::vector<std::string> asked_fields(std::string_view mode) {
  if (mode == "full") return {"hypothesis", "experiment_design", "prediction", "metrics"};
  if (mode == "abduction") return {"hypothesis", "rationale"};
  if (mode == "deduction") return {"experiment_design", "prediction", "metrics"};
  return {};
}

std::string reasoning_mode_of(const engine::ProjectState& p) {
  // A configuration left in a project that is not in loop mode is ignored. A mode that is present
  // is returned without checking it against the known ones.
  if (p.research_mode != "loop" || !p.loop_config.is_object()) return "full";
  const json::Value* mode = p.loop_config.as_object().find("reasoning_mode");
  if (!mode) return "full";
  return json::text_of(*mode, "");
}

std::string mode_prompt(const engine::ProjectState& p, std::string_view question, Language language) {
  // Only "abduction" and "deduction" have prompts of their own; any other value, "induction"
  // included, falls through to the full prompt. Turning "induction" away is the job of
  // model_run_refusal, which is not called here.
  const std::string mode = reasoning_mode_of(p);
  if (mode == "abduction")
    return project_line(p, language) + question_line(question, language) +
           i18n::tr(language, "本次只做溯因（abduction）：提出一个可验证的研究假设，并说明理由。\n") +
           answer_head(language) +
           i18n::tr(language, "{\"hypothesis\": \"研究假设\", \"rationale\": \"提出该假设的理由\"}");
  if (mode == "deduction") {
    std::string h = current_hypothesis(p);
    // This text points to the question above as the hypothesis, so the question line has to stay
    // ahead of it in the prompt.
    if (h.empty()) h = i18n::tr(language, "（尚无假设：以上面的问题为假设）");
    // Only the sentence with the hypothesis goes through fill. The answer form is JSON with braces
    // of its own and is joined on untouched.
    return project_line(p, language) + question_line(question, language) +
           i18n::fill(
               i18n::tr(language,
                        "本次只做演绎（deduction）：为当前假设设计实验，给出可验证的预测和指标。\n当前假设：{0}\n"),
               {h}) +
           answer_head(language) +
           i18n::tr(
               language,
               "{\"experiment_design\": \"实验设计\", \"prediction\": \"可验证的预期结果\", \"metrics\": [\"指标1\", "
               "\"指标2\"]}");
  }
  // In Chinese, the prompt of the page at "/", byte for byte.
  if (language == Language::Zh) return research_prompt(p.discipline, p.direction, p.title, question);
  return project_line(p, language) + question_line(question, language) + answer_head(language) +
         i18n::tr(language, ANSWER_FORM);
}

// The budget holds because text is appended to the header only while out.size() plus kClosingRoom
// stays within it, which leaves 160 bytes for the closing line. A longer closing text in the
// catalogue must still fit that room.
std::string research_memory(const engine::ProjectState& p, const LoopSettings& settings, Language language) {
  const std::size_t budget = settings.memory_budget;
  // A named local, so that its can refer to an array that lives as long as the function when the
  // project has no iteration array.
  const json::Array empty;
  const json::Array& its = p.iterations.is_array() ? p.iterations.as_array() : empty;
  const Labels labels(language);

  const auto count = static_cast<long>(its.size());
  // Both forms are the same because Chinese does not mark the plural; the count lets the catalogue
  // choose for a language that does.
  std::string out = i18n::fill(i18n::trn(language, "研究记忆（本项目此前的 Research Loop，最新在前；共 {0} 次迭代）\n",
                                         "研究记忆（本项目此前的 Research Loop，最新在前；共 {0} 次迭代）\n", count),
                               {std::to_string(its.size())});
  // Used when the project has no configuration object; otherwise the configuration's limit
  // replaces it, both in the mode line and in the criteria.
  json::Value max_iterations = 10;
  std::string mode = reasoning_mode_of(p);
  std::string criteria_words;
  if (p.loop_config.is_object()) {
    const engine::LoopConfig config = engine::loop_config_from_dict(p.loop_config.as_object());
    max_iterations = config.max_iterations;
    criteria_words = text_of(&config.convergence_criteria, labels.separator);
  }
  out += i18n::fill(i18n::tr(language, "推理模式：{0}；迭代上限：{1}\n"), {mode, json::text_of(max_iterations)});
  out += i18n::fill(i18n::tr(language, "收敛标准（研究者的文字）：{0}\n"),
                    {criteria_words.empty() ? i18n::trc(language, "research memory", "未填写") : criteria_words});
  out += i18n::fill(i18n::tr(language, "可判定的收敛标准：{0}\n"),
                    {criteria_text(settings.criteria, max_iterations, language)});
  // The line is built completely before it is appended, so an exception leaves out as it was, with
  // no half-written line.
  try {
    out += i18n::fill(i18n::tr(language, "当前判断：{0}\n"),
                      {evaluation_text(engine::evaluate_convergence(p, settings.criteria), language)});
  } catch (const std::exception&) {
    // Loop data of another shape leaves the judgement out, not the memory.
  }
  out += "\n";
  // When the header leaves no room for iterations it is returned alone. With a budget of 1024, a
  // header of 900 bytes is over the line (900 + 160 = 1060) yet returned whole, and one of 1100 is
  // cut to at most 1021 bytes plus the three of the mark.
  if (out.size() + kClosingRoom > budget) return cut(std::move(out), budget > 3 ? budget - 3 : 0);

  // The notes by iteration index, looked up once each.
  std::unordered_map<std::int64_t, std::vector<const IterationNote*>> notes;
  // The pointers refer into settings.notes, which must outlive the map. Filling it in stored order
  // keeps the notes of each iteration oldest first.
  for (const IterationNote& n : settings.notes) notes[n.iteration].push_back(&n);
  const auto notes_of = [&](const json::Value& it) {
    std::vector<const IterationNote*> mine;
    const json::Value* index = member(it, "index");
    // An iteration without an integer index gets no notes, even if a timestamp would match.
    if (!index || !index->is_int()) return mine;
    const auto found = notes.find(index->as_int());
    if (found == notes.end()) return mine;
    const std::string timestamp = text_of(member(it, "timestamp"));
    for (const IterationNote* n : found->second)
      if (n->timestamp == timestamp) mine.push_back(n);
    return mine;
  };

  const std::string older = i18n::tr(language, "更早的迭代（每次一行）：\n");
  std::size_t shown_whole = 0;
  bool older_heading = false;
  // Counts the iterations not yet listed, so its[position - 1] is the newest of them. With 12
  // iterations, 5 given whole and 4 in one line, it ends at 3, the number the closing line
  // reports.
  std::size_t position = its.size();
  while (position > 0) {
    const json::Value& it = its[position - 1];
    const std::vector<const IterationNote*> mine = notes_of(it);
    // Once the heading for older iterations is out, no whole block may follow, or it would stand
    // under the wrong heading. A block that does not fit is not skipped: the same iteration is
    // tried again below as one line, even if it is the newest.
    if (shown_whole < kMemoryFullIterations && !older_heading) {
      std::string block = full_block(it, position - 1, mine, labels);
      if (out.size() + block.size() + kClosingRoom <= budget) {
        out += block;
        ++shown_whole;
        --position;
        continue;
      }
    }
    std::string line = one_line(it, position - 1, mine, labels);
    const std::string& heading = older;
    // The heading is charged to the first line that needs it, so it never appears without a line
    // below. In Chinese it takes 37 bytes, so a first line of 80 needs 117 and the next one of 80
    // only 80.
    const std::size_t need = line.size() + (older_heading ? 0 : heading.size());
    // Stopping, rather than trying shorter lines further back, keeps what is left out one unbroken
    // run of the oldest iterations.
    if (out.size() + need + kClosingRoom > budget) break;
    if (!older_heading) out += heading;
    older_heading = true;
    out += line;
    --position;
  }
  if (position > 0)
    out += i18n::fill(i18n::trn(language, "…还有 {0} 次更早的迭代未列出（研究记忆上限 {1} 字节）\n",
                                "…还有 {0} 次更早的迭代未列出（研究记忆上限 {1} 字节）\n", static_cast<long>(position)),
                      {std::to_string(position), std::to_string(budget)});
  // Each whole iteration ends in a blank line; the memory ends in one newline.
  while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

json::Array research_messages(const engine::ProjectState& p, const LoopSettings& settings, std::string_view question,
                              bool with_memory, Language language) {
  // The system message has to come first, so that the prompt is read with the memory before it.
  json::Array messages;
  if (with_memory)
    messages.emplace_back(json::Object{{"role", "system"}, {"content", research_memory(p, settings, language)}});
  messages.emplace_back(json::Object{{"role", "user"}, {"content", mode_prompt(p, question, language)}});
  return messages;
}

std::string messages_text(const json::Array& messages) {
  std::string out;
  for (const json::Value& m : messages) {
    // Each message adds at least its brackets and a newline, so out is empty only before the first
    // one and the blank line falls only between messages.
    if (!out.empty()) out += "\n\n";
    const json::Value* role = member(m, "role");
    const json::Value* content = member(m, "content");
    out += "【" + (role ? json::text_of(*role, "") : std::string()) + "】\n" +
           (content ? json::text_of(*content, "") : std::string());
  }
  return out;
}

}  // namespace kestrova::research
