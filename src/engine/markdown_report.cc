/*
 * Builds the report as one string that the section writers append to in turn: header, workflow,
 * then loop. Stored values are turned to text by text_form and escaped by inline_text, with cell
 * adding the table's own escape. Loop data of an unexpected shape goes through code_span as
 * single-line JSON instead. Blocks are separated by blank lines, which Markdown needs to tell a
 * list, table or heading from the text before it, so each writer closes its block before the next
 * one starts.
 */
#include "engine/markdown_report.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/json_write.h"
#include "engine/loop_values.h"
#include "engine/task_catalogue.h"
#include "engine/workflow.h"

namespace kestrova::engine {

namespace {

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

// Keeps three cases apart: a missing member leaves the bare label, null prints None, and an empty
// array prints (none).
void item(std::string& out, std::string_view label, const json::Value* v) {
  out += "- ";
  out += label;
  out += ":";
  if (!v) {
    out += "\n";
    return;
  }
  if (v->is_array()) {
    if (v->as_array().empty()) {
      out += " (none)\n";
      return;
    }
    out += "\n";
    // The two-space indent makes the entries a nested list under the label's item.
    for (const json::Value& e : v->as_array()) out += "  - " + inline_value(e) + "\n";
    return;
  }
  const std::string text = inline_value(*v);
  // Empty text adds no trailing space after the colon.
  out += text.empty() ? "" : " " + text;
  out += "\n";
}

struct StageField {
  std::string_view key;
  std::string_view label;
};

// Prints just the listed fields, in the order given, so further members of a stage object don't
// appear. A stage stored as null is present but no object, and shows as JSON, not as "(not
// recorded)".
void stage(std::string& out, const json::Object& iteration, std::string_view key, std::string_view title,
           std::initializer_list<StageField> fields) {
  out += "**" + std::string(title) + "**\n\n";
  const json::Value* s = iteration.find(key);
  if (!s) {
    out += "(not recorded)\n\n";
    return;
  }
  if (!s->is_object()) {
    out += code_span(json::dump(*s, json::Style::SingleLine)) + "\n\n";
    return;
  }
  for (const StageField& f : fields) item(out, f.label, member(s->as_object(), f.key));
  out += "\n";
}

void task_table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  out += "| Task | Status |\n|---|---|\n";
  for (const auto& [label, status] : rows) out += "| " + cell(label) + " | " + cell(status) + " |\n";
  out += "\n";
}

void workflow(std::string& out, const ProjectState& project) {
  const WorkflowEngine engine;
  out += "## Workflow\n\n";
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    const auto tasks = tasks_for_phase(phase);
    std::size_t complete = 0;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const TaskDef& t : tasks) {
      const std::string status = project.task_status(t.id);
      // Counts the exact status "complete"; any other text appears in the table without adding to
      // the count.
      if (status == "complete") ++complete;
      rows.emplace_back(std::string(t.label), status);
    }
    // A project phase outside 0 to 2 marks no heading as current.
    out += "### " + phase_name(phase) + (phase == project.phase ? " (current)" : "") + "\n\n";
    out += std::to_string(complete) + " of " + std::to_string(tasks.size()) + " tasks complete (" +
           percent(engine.phase_progress(project, phase)) + ")\n\n";
    task_table(out, rows);
  }
  std::vector<std::pair<std::string, std::string>> others;
  // Collects stored tasks whose id matches nothing in the catalogue, which the phase tables above
  // cannot show. With no label to use, the id stands in its place.
  for (const auto& [id, status] : project.tasks) {
    bool known = false;
    for (const TaskDef& t : ALL_TASKS) known = known || t.id == id;
    if (!known) others.emplace_back(id, status);
  }
  if (!others.empty()) {
    out += "### Other tasks\n\n";
    task_table(out, others);
  }
}

void iteration(std::string& out, const json::Value& stored, std::size_t position, const std::string* note) {
  if (!stored.is_object()) {
    out += "### Iteration " + std::to_string(position) + "\n\n" +
           code_span(json::dump(stored, json::Style::SingleLine)) + "\n\n";
    return;
  }
  const json::Object& it = stored.as_object();
  const json::Value* index = it.find("index");
  const json::Value* decision = it.find("decision");
  // The stored index is shown as it is, even when it is text or differs from the position;
  // position fills in when the member is missing.
  out += "### Iteration " + (index ? inline_value(*index) : std::to_string(position));
  if (decision) out += " — " + inline_value(*decision);
  out += "\n\n";
  // Without the test for empty text, the two underscores of the emphasis would meet with nothing
  // between them.
  if (const json::Value* ts = it.find("timestamp"); ts && !inline_value(*ts).empty())
    out += "_" + inline_value(*ts) + "_\n\n";
  if (note) out += "Model call: " + inline_text(*note) + "\n\n";
  stage(out, it, "abduction", "Abduction",
        {{"observation", "Observation"},
         {"candidate_hypotheses", "Candidate hypotheses"},
         {"selected_hypothesis", "Selected hypothesis"},
         {"rationale", "Rationale"}});
  stage(out, it, "deduction", "Deduction",
        {{"experimental_prediction", "Prediction"},
         {"experiment_design", "Experiment design"},
         {"metrics", "Metrics"},
         {"sample_size", "Sample size"}});
  stage(out, it, "induction", "Induction",
        {{"results_summary", "Results summary"},
         {"hypothesis_status", "Hypothesis status"},
         {"confidence", "Confidence"},
         {"learned_patterns", "Learned patterns"},
         {"next_questions", "Next questions"}});
}

void loop(std::string& out, const ProjectState& project, const std::map<std::size_t, std::string>& notes) {
  out += "## Research Loop\n\n";
  if (project.loop_config.is_object()) {
    const json::Object& c = project.loop_config.as_object();
    item(out, "Max iterations", member(c, "max_iterations"));
    item(out, "Convergence criteria", member(c, "convergence_criteria"));
    item(out, "Reasoning mode", member(c, "reasoning_mode"));
    item(out, "Checkpoint on iteration", member(c, "checkpoint_on_iteration"));
    out += "\n";
  } else if (!project.loop_config.is_null()) {
    // A null configuration prints nothing, while any other non-object is shown as JSON.
    out += "Configuration: " + code_span(json::dump(project.loop_config, json::Style::SingleLine)) + "\n\n";
  }
  if (!project.iterations.is_array()) {
    out += "Iterations: " + code_span(json::dump(project.iterations, json::Style::SingleLine)) + "\n";
    return;
  }
  const json::Array& its = project.iterations.as_array();
  if (its.empty()) {
    out += "No iterations yet.\n";
    return;
  }
  for (std::size_t i = 0; i < its.size(); ++i) {
    // Notes are keyed from 1 and the array from 0, hence i + 1. A note whose key is beyond the
    // last iteration is not printed.
    const auto note = notes.find(i + 1);
    iteration(out, its[i], i + 1, note == notes.end() ? nullptr : &note->second);
  }
}

}  // namespace

std::string markdown_report(const ProjectState& project) { return markdown_report(project, {}); }

std::string markdown_report(const ProjectState& project, const std::map<std::size_t, std::string>& iteration_notes) {
  // The project id stands in for an empty title, so the heading has text to show whenever the id
  // does.
  std::string out = "# " + inline_text(project.title.empty() ? project.project_id : project.title) + "\n\n";
  // item takes a pointer to a json::Value, so the plain project fields are wrapped in locals that
  // outlive the calls below.
  const json::Value id = project.project_id, discipline = project.discipline, direction = project.direction,
                    mode = project.research_mode, created = project.created_at, updated = project.updated_at,
                    locale = project.locale;
  const json::Value phase = phase_name(project.phase);
  item(out, "Project", &id);
  item(out, "Discipline", &discipline);
  item(out, "Direction", &direction);
  item(out, "Locale", &locale);
  item(out, "Phase", &phase);
  item(out, "Research mode", &mode);
  item(out, "Created", &created);
  item(out, "Updated", &updated);
  out += "\n";
  workflow(out, project);
  loop(out, project, iteration_notes);
  return out;
}

}  // namespace kestrova::engine
