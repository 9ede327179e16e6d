// projects, show, create, export.
#include <algorithm>
#include <cmath>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/words.h"
#include "common/json_write.h"
#include "common/text.h"
#include "disciplines/registry.h"
#include "engine/engine.h"
#include "engine/project_overview.h"
#include "i18n/catalogue.h"
#include "research/call_report.h"
#include "research/receipts.h"
#include "research/research_language.h"

namespace kestrova::cli {

namespace {

// Rounds to the nearest whole percent: two of three tasks, 0.6667, give "67%".
std::string percent(double share) { return std::to_string(static_cast<int>(std::lround(share * 100))) + "%"; }

// Looks two levels down, as in it[stage][key]. Gives nullptr when the stage is missing, is not an
// object or lacks the key, so callers need one test only; the pointer leads into the iteration and
// is good only as long as that lives.
const json::Value* stage_member(const json::Object& it, std::string_view stage, std::string_view key) {
  const json::Value* s = it.find(stage);
  return s && s->is_object() ? s->as_object().find(key) : nullptr;
}

// The workflow of the show command: each phase with its progress and tasks.
json::Array workflow_json(const engine::ProjectState& p) {
  const engine::WorkflowEngine workflow;
  json::Array phases;
  // The phases are 0, 1 and 2, whichever the project is in. show_text() has the same bounds, and
  // both must change if a phase is added.
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    json::Array tasks;
    // Driven by the task catalogue, so each known task is listed; an id the project holds beyond
    // the catalogue does not appear here.
    for (const engine::TaskDef& t : engine::tasks_for_phase(phase))
      tasks.emplace_back(json::Object{{"id", t.id}, {"label", t.label}, {"status", p.task_status(t.id)}});
    phases.emplace_back(json::Object{{"phase", phase},
                                     {"name", engine::phase_name(phase)},
                                     {"progress", workflow.phase_progress(p, phase)},
                                     {"tasks", std::move(tasks)}});
  }
  return phases;
}

// Builds the whole text before anything is printed. loop_status comes from the caller, so the text
// and the JSON output show the same evaluation.
std::string show_text(const engine::ProjectState& p, const json::Object& loop_status) {
  const engine::WorkflowEngine workflow;
  std::string out = table({}, {{i18n::trc("show", "Project"), p.project_id},
                               {i18n::trc("show", "Title"), p.title},
                               {i18n::trc("show", "Discipline"), p.discipline},
                               {i18n::trc("show", "Direction"), p.direction},
                               {i18n::trc("show", "Locale"), p.locale},
                               {i18n::trc("show", "Phase"), engine::phase_name(p.phase)},
                               {i18n::trc("show", "Progress"), percent(p.progress())},
                               {i18n::trc("show", "Created"), time_text(p.created_at)},
                               {i18n::trc("show", "Updated"), time_text(p.updated_at)}});
  const std::string current = i18n::tr("(current)");
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    // One heading per phase, with its own share of complete tasks and not the project's: for
    // instance a name, "67%" and, for the phase the project is in, the current mark.
    out += "\n" + engine::phase_name(phase) + "  " + percent(workflow.phase_progress(p, phase)) +
           (phase == p.phase ? "  " + current : "") + "\n";
    std::vector<Row> rows;
    for (const engine::TaskDef& t : engine::tasks_for_phase(phase))
      rows.push_back({"  " + std::string(t.id), p.task_status(t.id), std::string(t.label)});
    out += table({}, rows);
  }
  std::vector<Row> others;
  // The tables above walk the catalogue, so a task stored under an id the catalogue lacks would go
  // unseen. Such ids are collected here and shown under a heading of their own, which is left out
  // when there are none.
  for (const auto& [id, status] : p.tasks) {
    bool known = false;
    for (const engine::TaskDef& t : engine::ALL_TASKS) known = known || t.id == id;
    if (!known) others.push_back({"  " + id, status});
  }
  if (!others.empty()) out += "\n" + i18n::tr("Other tasks") + "\n" + table({}, others);

  out += "\n" + i18n::tr("Research Loop") + "\n";
  std::vector<Row> status_rows;
  // One row per member, in the order the object holds them; a member added to loop_status shows up
  // here without a change to this code.
  for (const json::Member& m : loop_status) status_rows.push_back({"  " + loop_label(m.key), loop_value(m.value)});
  out += table({}, status_rows);
  // The stored value may be something other than an array; the test comes before as_array(), and
  // the whole section is left out then, as it is for an empty list.
  if (p.iterations.is_array() && !p.iterations.as_array().empty()) {
    out += "\n" + i18n::tr("Iterations") + "\n";
    std::vector<Row> rows;
    for (const json::Value& v : p.iterations.as_array()) {
      // An element that is not an object still gets a row, with "?" for its number and its text
      // beside it, and the iterations after it are listed as usual.
      if (!v.is_object()) {
        rows.push_back({"  ?", json::text_of(v)});
        continue;
      }
      const json::Object& it = v.as_object();
      // Each member may be missing, and its cell is then empty; without an index the first cell is
      // a bare "#".
      const json::Value* index = it.find("index");
      const json::Value* decision = it.find("decision");
      // The status is read from the induction stage and the hypothesis from the abduction stage,
      // so an iteration that holds only one of the two fills only that cell.
      const json::Value* status = stage_member(it, "induction", "hypothesis_status");
      const json::Value* hypothesis = stage_member(it, "abduction", "selected_hypothesis");
      rows.push_back({"  #" + (index ? json::text_of(*index) : ""), decision ? json::text_of(*decision) : "",
                      status ? json::text_of(*status) : "", hypothesis ? json::text_of(*hypothesis) : ""});
    }
    out += table({}, rows);
  }
  return out;
}

// The receipt of each stored iteration made by the model, by its place in the
// list from 1.
std::vector<std::pair<std::size_t, research::Receipt>> iteration_receipts(const engine::ProjectState& p) {
  const research::CallsLog log = research::read_calls(p.project_id);
  // One entry per iteration, in the same order, null where no receipt belongs to it; the positions
  // below rest on that.
  const std::vector<const research::Receipt*> of = research::receipts_of_iterations(log, p.iterations);
  std::vector<std::pair<std::size_t, research::Receipt>> out;
  // Null entries are skipped but still counted: with receipts for the second and third iteration
  // only, the positions are 2 and 3. The receipts are copied because log is a local and ends with
  // this function.
  for (std::size_t i = 0; i < of.size(); ++i)
    if (of[i]) out.emplace_back(i + 1, *of[i]);
  return out;
}

// Gives two numbers for each iteration: index is the iteration number noted in the receipt, 0 when
// it has none, and position is the place in the project's list from 1. Iterations without a
// receipt are left out.
json::Array iteration_calls_json(const engine::ProjectState& p) {
  json::Array out;
  for (const auto& [position, r] : iteration_receipts(p)) {
    // Stays null unless the receipt holds a total, so that an unknown count is not taken for zero
    // tokens.
    json::Value tokens = nullptr;
    if (r.usage && r.usage->total_tokens) tokens = static_cast<long long>(*r.usage->total_tokens);
    out.emplace_back(json::Object{{"index", static_cast<long long>(r.iteration.value_or(0))},
                                  {"position", position},
                                  {"outcome", r.outcome},
                                  {"model", r.model},
                                  {"total_tokens", std::move(tokens)},
                                  {"duration_ms", static_cast<long long>(r.duration_ms)},
                                  {"started_at", r.started_at}});
  }
  return out;
}

// The indices of the iterations whose receipt says the model gave no
// structured answer: placeholders recorded in its stead.
json::Array placeholder_iterations_json(const engine::ProjectState& p) {
  json::Array out;
  // Reports the iteration number noted in the receipt, like index in iteration_calls_json(), not
  // the place in the list; a receipt without a number gives 0.
  for (const auto& [position, r] : iteration_receipts(p))
    if (r.outcome == research::kPlaceholder) out.emplace_back(static_cast<long long>(r.iteration.value_or(0)));
  return out;
}

}  // namespace

namespace {

// Names each project file the listing passed over, one warning line each,
// then says how many there were in one line.
void report_unreadable(const std::vector<engine::UnreadableProject>& unreadable) {
  // Nothing is written when every file could be listed, so standard error stays empty in the usual
  // case.
  if (unreadable.empty()) return;
  std::string names;
  for (const engine::UnreadableProject& u : unreadable) {
    // A file that reads but holds an id no command could open is no project either.
    const std::string said = u.id_fault == engine::ProjectIdFault::None
                                 ? i18n::fill(i18n::tr("warning: {0} cannot be read: {1}"), {u.file, u.message})
                                 : i18n::fill(i18n::tr("warning: {0} is not listed: {1}"), {u.file, u.message});
    // terminal_text() is applied to the filled sentence, so it covers the file name and the
    // message as well as the fixed words; the names in the closing line go through it too.
    print_error("kestrova-cli projects: " + terminal_text(said) + "\n");
    names += (names.empty() ? "" : ", ") + u.file;
  }
  const std::size_t n = unreadable.size();
  // The closing line says "could not be read" only when that is true of each file. With two
  // damaged files and one whose id is at fault it says "3 project files could not be listed",
  // which holds for all three.
  const bool all_unread = std::all_of(unreadable.begin(), unreadable.end(), [](const engine::UnreadableProject& u) {
    return u.id_fault == engine::ProjectIdFault::None;
  });
  // trn() picks the singular or plural by n, and {0} is filled afterwards with the same number, so
  // both must come from one count.
  print_error("kestrova-cli projects: " +
              i18n::fill(all_unread ? i18n::trn("{0} project file could not be read ({1})",
                                                "{0} project files could not be read ({1})", static_cast<long>(n))
                                    : i18n::trn("{0} project file could not be listed ({1})",
                                                "{0} project files could not be listed ({1})", static_cast<long>(n)),
                         {std::to_string(n), terminal_text(names)}) +
              "\n");
}

}  // namespace

// Takes one of two ways through the store: the table needs only the index, while JSON needs the
// fuller overview. Both fill the list of files passed over, which goes to standard error, so
// standard output holds nothing but the listing. Passed-over files do not change the status, which
// stays 0.
int cmd_projects(const Args& args) {
  args.expect_positional(0);
  std::vector<engine::UnreadableProject> unreadable;
  if (!json_output()) {
    // The five members of the index are all the table shows: the store's
    // listing reads no more of each file. A file that cannot be read is
    // named on stderr, and the others listed.
    const std::vector<engine::IndexEntry> entries = engine::list_index(unreadable);
    // The entries are shown in the order list_index() gives them; nothing is sorted here.
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const engine::IndexEntry& e : entries)
      rows.push_back({e.project_id, std::to_string(e.phase), e.discipline, time_text(e.updated_at), e.title});
    print(table({i18n::trc("column", "ID"), i18n::trc("column", "PHASE"), i18n::trc("column", "DISCIPLINE"),
                 i18n::trc("column", "UPDATED"), i18n::trc("column", "TITLE")},
                rows));
    report_unreadable(unreadable);
    return 0;
  }
  // The console's columns, each project made into its object as it is read;
  // the order comes at the end.
  json::Array objects;
  // The callback runs once per project in the order of reading, and the call returns the listing
  // order as indices into that sequence. If a, b and c are read and order is 2, 0, 1, the output
  // is c, a, b.
  const std::vector<std::size_t> order = engine::scan_overviews(
      [&](const engine::OverviewView& p) {
        // The text is copied into strings, so the objects do not depend on what the view points to
        // once the callback returns.
        objects.emplace_back(json::Object{{"project_id", std::string(p.project_id)},
                                          {"title", std::string(p.title)},
                                          {"discipline", std::string(p.discipline)},
                                          {"phase", p.phase},
                                          {"updated_at", std::string(p.updated_at)},
                                          {"direction", std::string(p.direction)},
                                          {"research_mode", std::string(p.research_mode)},
                                          {"phase_name", engine::phase_name(p.phase)},
                                          {"progress", p.progress()},
                                          {"iteration_count", p.iteration_count},
                                          {"created_at", std::string(p.created_at)}});
      },
      unreadable);
  report_unreadable(unreadable);
  json::Array out;
  out.reserve(order.size());
  // Objects are moved out, not copied, which relies on each index standing in order once only; a
  // repeated index would print an emptied object.
  for (std::size_t i : order) out.push_back(std::move(objects[i]));
  print_json(out);
  return 0;
}

int cmd_show(const Args& args) {
  args.expect_positional(1);
  // Loaded before any output, so a project that cannot be loaded ends the command with nothing
  // printed.
  const engine::ProjectState p = engine::ProjectState::load(args.positional()[0]);
  // Worked out once, ahead of the choice between JSON and text, and used by both.
  const json::Object loop_status = engine::LoopEngine{}.loop_status(p);
  if (json_output()) {
    // project is the whole stored project; the other members are derived from it or from the
    // receipts of its model calls. The text output shows no receipts, so they are read only on
    // this way.
    print_json(json::Object{{"project", p.to_dict()},
                            {"phase_name", engine::phase_name(p.phase)},
                            {"progress", p.progress()},
                            {"workflow", workflow_json(p)},
                            {"loop_status", loop_status},
                            {"iteration_calls", iteration_calls_json(p)},
                            {"placeholder_iterations", placeholder_iterations_json(p)}});
    return 0;
  }
  print(show_text(p, loop_status));
  return 0;
}

// Checks direction, title and language before the project is created and saved, so that a refused
// command leaves no project file behind. A new check belongs above the call of create().
int cmd_create(const Args& args) {
  args.expect_positional(0);
  const std::string discipline_id = args.required("discipline");
  const std::string direction_id = args.required("direction");
  // Trimmed before the test for emptiness further down, so a title of blanks alone is refused like
  // an empty one.
  const std::string title = text::trim(args.required("title"));
  const disciplines::DisciplineConfig& discipline = disciplines::registry.get(discipline_id);
  bool known = false;
  std::string ids;
  // One pass does two jobs: it looks for the direction within this discipline and joins the ids as
  // "a, b, c" for the error message.
  for (const disciplines::ResearchDirection& d : discipline.research_directions) {
    known = known || d.id == direction_id;
    ids += (ids.empty() ? "" : ", ") + d.id;
  }
  // A direction that exists only in another discipline is refused as well, since only the chosen
  // discipline was searched.
  if (!known)
    throw RefusedError(i18n::fill(i18n::tr("Unknown direction '{0}' of discipline '{1}'; known: {2}"),
                                  {direction_id, discipline_id, ids}));
  if (title.empty()) throw RefusedError(i18n::tr("The title is empty"));
  // Stays empty without --locale, and then no choice is stored: the project goes on following the
  // interface language.
  std::optional<i18n::Language> language;
  if (const std::optional<std::string> given = args.value("locale")) {
    language = locale_choice(*given);
    // An unusable value stops the command here, while there is still nothing on disk to undo.
    if (!language)
      throw UsageError(
          i18n::tr("--locale: give en or zh; a new project follows the interface language "
                   "without it"));
  }
  engine::ProjectState project = engine::WorkflowEngine{}.create(discipline_id, direction_id, title);
  // Saved first, because the language step works by project id and writes into the stored file,
  // which has to exist by then.
  project.save();
  // The choice is kept as every later one is, under the project's lock, and
  // mirrored into the file's locale member.
  if (language) research::set_research_language(project.project_id, language);
  if (json_output()) {
    // Built from the project in memory as it was saved; the language chosen with --locale is not
    // among the members.
    print_json(json::Object{{"project_id", project.project_id},
                            {"title", project.title},
                            {"discipline", project.discipline},
                            {"direction", project.direction},
                            {"phase", project.phase},
                            {"created_at", project.created_at}});
    return 0;
  }
  // The id stands alone on its line, so a script can take it with id=$(kestrova-cli create ...).
  print(project.project_id + "\n");
  return 0;
}

// Gives the same content in two wrappings: bare on standard output, or as one string member of a
// JSON object.
int cmd_export(const Args& args) {
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  const bool markdown = args.has("markdown");
  // Only the report needs the project loaded into a ProjectState; the plain export takes the
  // stored text by id, so members of the file are not rewritten on the way.
  const std::string content = markdown ? research::markdown_report_with_calls(engine::ProjectState::load(id))
                                       : engine::ProjectState::stored_text(id);
  if (json_output()) {
    print_json(json::Object{{"project_id", id}, {"format", markdown ? "markdown" : "json"}, {"content", content}});
    return 0;
  }
  // Printed without an added line break, so that redirecting the output to a file gives the
  // content as it is.
  print(content);
  return 0;
}

}  // namespace kestrova::cli
