#include "engine/markdown_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_write.h"
#include "engine/loop_values.h"
#include "engine/task_catalogue.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace {

using i18n::Language;

// The report is written in English, as it reads by default; the catalogue
// gives the Chinese of a project whose research language is Chinese. Its
// labels are in a context of their own ("report"), apart from the pages'
// words.

// A name given in both languages, "English / 中文", as the report shows it:
// the Chinese one in Chinese, the whole otherwise (the report's English keeps
// both).
std::string_view report_name(std::string_view both, Language language) {
  return language == Language::Zh ? name_in(both, language) : both;
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word characters. The cast
// is needed because plain char may be signed, which would make those bytes negative.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// at must not exceed the size of s, or substr throws. Near the end substr returns a shorter piece,
// which simply compares unequal.
bool starts_with_at(std::string_view s, std::size_t at, std::string_view part) {
  return s.substr(at, part.size()) == part;
}

// Text from a person or a model, made inert for a Markdown line: it shows as
// the characters it holds and nothing else. Every line end (CRLF, LF or a lone
// CR) becomes <br>, so the text stays on its line (a table cell in its row, a
// list item whole); raw HTML, entities, links and images, automatic links,
// emphasis, code and the markers that open a block at its start are escaped.
std::string inline_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  // What would open a block where the text starts a list item or a heading:
  // "-", "+", "=", "1." or "1)", and leading blanks (indented code).
  std::size_t i = 0;
  for (; i < s.size() && s[i] == ' '; ++i) out += "&#32;";
  const auto blank_or_end = [&](std::size_t at) { return at >= s.size() || s[at] == ' ' || s[at] == '\t'; };
  // "- a" becomes "\- a" and "--" becomes "\--", while "-5" is left alone. Only the backslash is
  // written here; i stays on the marker, which the main loop then copies.
  if (i < s.size() && (s[i] == '-' || s[i] == '+' || s[i] == '=') &&
      (blank_or_end(i + 1) || s[i + 1] == s[i] || s[i + 1] == '\r' || s[i + 1] == '\n')) {
    out += '\\';
  } else {
    std::size_t digits = i;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    // For "1. x" the digits are copied, a backslash follows, and i moves to the dot for the main
    // loop to write, giving "1\. x". "1.5" has no blank after the dot and stays as it is.
    if (digits > i && digits < s.size() && (s[digits] == '.' || s[digits] == ')') && blank_or_end(digits + 1)) {
      out.append(s.substr(i, digits - i));
      out += '\\';
      i = digits;
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // Neighbours are taken from the source text, not from the escaped output, and both ends of the
    // text count as blanks.
    const char before = i > 0 ? s[i - 1] : ' ';
    const char after = i + 1 < s.size() ? s[i + 1] : ' ';
    switch (c) {
      case '\r':
        // Skips the LF of a CRLF pair, so that the pair gives one <br> and not two.
        if (after == '\n') ++i;
        out += "<br>";
        continue;
      case '\n':
        out += "<br>";
        continue;
      case '\\':
      case '`':
      case '*':
      case '[':
      case ']':
      case '<':
      case '>':
      case '~':
      case '#':
        out += '\\';
        break;
      case '_':
        // Inside a word (snake_case) it opens nothing.
        if (!word_char(before) || !word_char(after)) out += '\\';
        break;
      case '&':
        // An entity (&lt; &#60;) would be read as the character it names.
        if (word_char(after) || after == '#') out += '\\';
        break;
      case ':':
        // "https://..." would become a link where bare addresses do.
        if (starts_with_at(s, i + 1, "//")) out += '\\';
        break;
      case '.':
        if (i >= 3 && starts_with_at(s, i - 3, "www") && (i == 3 || !word_char(s[i - 4]))) out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// text as a code span: fenced by more backticks than it holds in a row, so
// that none of its own ends the span early.
std::string code_span(std::string_view text) {
  std::size_t longest = 0;
  // Measures each run of backticks and jumps past it, or moves one character on when there is
  // none. "a``b" has a longest run of 2, so its fence is three backticks.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == '`') ++run;
    longest = std::max(longest, run);
    i += run == 0 ? 1 : run;
  }
  const std::string fence(longest + 1, '`');
  // A backtick at either edge would merge with the fence. The space goes on both sides even if one
  // edge needs it, because Markdown strips the padding as a pair.
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + std::string(text) + (pad ? " " : "") + fence;
}

std::string inline_value(const json::Value& v) { return inline_text(text_form(v)); }

std::string cell(std::string_view s) {
  std::string out;
  // Works on text that is already escaped. Escaping "|" first would have inline_text double the
  // added backslash, and the bar would split the cell again.
  for (const char c : inline_text(s)) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Takes a fraction and rounds halves away from zero: 0.125 gives 13%.
std::string percent(double share) { return std::to_string(static_cast<int>(std::lround(share * 100))) + "%"; }

const json::Value* member(const json::Object& obj, std::string_view key) { return obj.find(key); }

// A stage of an iteration: its member, its heading and its fields' labels.
struct Stage {
  std::string_view key;
  std::string title;
  std::vector<std::pair<std::string_view, std::string>> fields;  // member, label
};

// The words every part of one report uses, looked up once, not per iteration.
struct Words {
  explicit Words(Language language)
      : language(language),
        none(i18n::trc(language, "report", " (none)")),
        not_recorded(i18n::trc(language, "report", "(not recorded)")),
        colon(i18n::trc(language, "report", ":")),
        colon_before_value(i18n::trc(language, "report", ": ")),
        iteration(i18n::trc(language, "report", "Iteration {0}")),
        model_call(i18n::trc(language, "report", "Model call: {0}")),
        stages{Stage{"abduction",
                     i18n::trc(language, "report", "Abduction"),
                     {{"observation", i18n::trc(language, "report", "Observation")},
                      {"candidate_hypotheses", i18n::trc(language, "report", "Candidate hypotheses")},
                      {"selected_hypothesis", i18n::trc(language, "report", "Selected hypothesis")},
                      {"rationale", i18n::trc(language, "report", "Rationale")}}},
               Stage{"deduction",
                     i18n::trc(language, "report", "Deduction"),
                     {{"experimental_prediction", i18n::trc(language, "report", "Prediction")},
                      {"experiment_design", i18n::trc(language, "report", "Experiment design")},
                      {"metrics", i18n::trc(language, "report", "Metrics")},
                      {"sample_size", i18n::trc(language, "report", "Sample size")}}},
               Stage{"induction",
                     i18n::trc(language, "report", "Induction"),
                     {{"results_summary", i18n::trc(language, "report", "Results summary")},
                      {"hypothesis_status", i18n::trc(language, "report", "Hypothesis status")},
                      {"confidence", i18n::trc(language, "report", "Confidence")},
                      {"learned_patterns", i18n::trc(language, "report", "Learned patterns")},
                      {"next_questions", i18n::trc(language, "report", "Next questions")}}}} {}
  Language language;
  std::string none, not_recorded, colon, colon_before_value, iteration, model_call;
  std::array<Stage, 3> stages;
};

void item(std::string& out, const Words& w, std::string_view label, const json::Value* v) {
  out += "- ";
  out += label;
  if (!v) {
    out += w.colon + "\n";
    return;
  }
  if (v->is_array()) {
    if (v->as_array().empty()) {
      out += w.colon + w.none + "\n";
      return;
    }
    out += w.colon + "\n";
    for (const json::Value& e : v->as_array()) out += "  - " + inline_value(e) + "\n";
    return;
  }
  const std::string text = inline_value(*v);
  out += text.empty() ? w.colon : w.colon_before_value + text;
  out += "\n";
}

void stage(std::string& out, const Words& w, const json::Object& iteration, const Stage& stage) {
  out += "**" + stage.title + "**\n\n";
  const json::Value* s = iteration.find(stage.key);
  if (!s) {
    out += w.not_recorded + "\n\n";
    return;
  }
  if (!s->is_object()) {
    out += code_span(json::dump(*s, json::Style::SingleLine)) + "\n\n";
    return;
  }
  for (const auto& [key, label] : stage.fields) item(out, w, label, member(s->as_object(), key));
  out += "\n";
}

void task_table(std::string& out, const Words& w, const std::vector<std::pair<std::string, std::string>>& rows) {
  out += "| " + i18n::trc(w.language, "report", "Task") + " | " + i18n::trc(w.language, "report", "Status") +
         " |\n|---|---|\n";
  for (const auto& [label, status] : rows) out += "| " + cell(label) + " | " + cell(status) + " |\n";
  out += "\n";
}

// The phase's name in the report's language: its number and the Chinese half
// of phase_name in Chinese.
std::string phase_text(std::int64_t phase, const Words& w) {
  std::string both = phase_name(phase);
  if (w.language != Language::Zh || phase < 0 || phase > 2) return both;
  return i18n::fill(i18n::trc(w.language, "report", "Phase {0}: {1}"),
                    {std::to_string(phase), report_name(both, w.language)});
}

void workflow(std::string& out, const Words& w, const ProjectState& project) {
  const WorkflowEngine engine;
  out += "## " + i18n::trc(w.language, "report", "Workflow") + "\n\n";
  const std::string current = i18n::trc(w.language, "report", " (current)");
  const std::string progress = i18n::trc(w.language, "report", "{0} of {1} tasks complete ({2})");
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    const auto tasks = tasks_for_phase(phase);
    std::size_t complete = 0;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const TaskDef& t : tasks) {
      const std::string status = project.task_status(t.id);
      if (status == "complete") ++complete;
      rows.emplace_back(std::string(report_name(t.label, w.language)), status);
    }
    out += "### " + phase_text(phase, w) + (phase == project.phase ? current : "") + "\n\n";
    out += i18n::fill(progress, {std::to_string(complete), std::to_string(tasks.size()),
                                 percent(engine.phase_progress(project, phase))}) +
           "\n\n";
    task_table(out, w, rows);
  }
  std::vector<std::pair<std::string, std::string>> others;
  for (const auto& [id, status] : project.tasks) {
    bool known = false;
    for (const TaskDef& t : ALL_TASKS) known = known || t.id == id;
    if (!known) others.emplace_back(id, status);
  }
  if (!others.empty()) {
    out += "### " + i18n::trc(w.language, "report", "Other tasks") + "\n\n";
    task_table(out, w, others);
  }
}

void iteration(std::string& out, const Words& w, const json::Value& stored, std::size_t position,
               const std::string* note) {
  if (!stored.is_object()) {
    out += "### " + i18n::fill(w.iteration, {std::to_string(position)}) + "\n\n" +
           code_span(json::dump(stored, json::Style::SingleLine)) + "\n\n";
    return;
  }
  const json::Object& it = stored.as_object();
  const json::Value* index = it.find("index");
  const json::Value* decision = it.find("decision");
  out += "### " + i18n::fill(w.iteration, {index ? inline_value(*index) : std::to_string(position)});
  if (decision) out += " — " + inline_value(*decision);
  out += "\n\n";
  if (const json::Value* ts = it.find("timestamp"); ts && !inline_value(*ts).empty())
    out += "_" + inline_value(*ts) + "_\n\n";
  if (note) out += i18n::fill(w.model_call, {inline_text(*note)}) + "\n\n";
  for (const Stage& s : w.stages) stage(out, w, it, s);
}

void loop(std::string& out, const Words& w, const ProjectState& project,
          const std::map<std::size_t, std::string>& notes) {
  out += "## " + i18n::trc(w.language, "report", "Research Loop") + "\n\n";
  if (project.loop_config.is_object()) {
    const json::Object& c = project.loop_config.as_object();
    item(out, w, i18n::trc(w.language, "report", "Max iterations"), member(c, "max_iterations"));
    item(out, w, i18n::trc(w.language, "report", "Convergence criteria"), member(c, "convergence_criteria"));
    item(out, w, i18n::trc(w.language, "report", "Reasoning mode"), member(c, "reasoning_mode"));
    item(out, w, i18n::trc(w.language, "report", "Checkpoint on iteration"), member(c, "checkpoint_on_iteration"));
    out += "\n";
  } else if (!project.loop_config.is_null()) {
    out += i18n::fill(i18n::trc(w.language, "report", "Configuration: {0}"),
                      {code_span(json::dump(project.loop_config, json::Style::SingleLine))}) +
           "\n\n";
  }
  if (!project.iterations.is_array()) {
    out += i18n::fill(i18n::trc(w.language, "report", "Iterations: {0}"),
                      {code_span(json::dump(project.iterations, json::Style::SingleLine))}) +
           "\n";
    return;
  }
  const json::Array& its = project.iterations.as_array();
  if (its.empty()) {
    out += i18n::trc(w.language, "report", "No iterations yet.") + "\n";
    return;
  }
  for (std::size_t i = 0; i < its.size(); ++i) {
    const auto note = notes.find(i + 1);
    iteration(out, w, its[i], i + 1, note == notes.end() ? nullptr : &note->second);
  }
}

}  // namespace

std::string markdown_report(const ProjectState& project) { return markdown_report(project, {}); }

std::string markdown_report(const ProjectState& project, const std::map<std::size_t, std::string>& iteration_notes) {
  return markdown_report(project, iteration_notes, Language::En);
}

std::string markdown_report(const ProjectState& project, const std::map<std::size_t, std::string>& iteration_notes,
                            Language language) {
  const Words w(language);
  std::string out = "# " + inline_text(project.title.empty() ? project.project_id : project.title) + "\n\n";
  const json::Value id = project.project_id, discipline = project.discipline, direction = project.direction,
                    mode = project.research_mode, created = project.created_at, updated = project.updated_at,
                    locale = project.locale;
  const json::Value phase = phase_text(project.phase, w);
  item(out, w, i18n::trc(w.language, "report", "Project"), &id);
  item(out, w, i18n::trc(w.language, "report", "Discipline"), &discipline);
  item(out, w, i18n::trc(w.language, "report", "Direction"), &direction);
  item(out, w, i18n::trc(w.language, "report", "Locale"), &locale);
  item(out, w, i18n::trc(w.language, "report", "Phase"), &phase);
  item(out, w, i18n::trc(w.language, "report", "Research mode"), &mode);
  item(out, w, i18n::trc(w.language, "report", "Created"), &created);
  item(out, w, i18n::trc(w.language, "report", "Updated"), &updated);
  out += "\n";
  workflow(out, w, project);
  loop(out, w, project, iteration_notes);
  return out;
}

}  // namespace kestrova::engine
