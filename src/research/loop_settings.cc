/*
 * Keeps a research loop's convergence criteria, memory budget and iteration notes in a settings
 * file of their own, and carries out the loop changes that touch both this file and the project.
 * Each such change runs inside a change_project callback: it loads the settings, lets LoopEngine
 * alter the project state, then writes the settings. Reading is lenient, so a damaged member falls
 * back to its default, while values passed in by a caller are checked strictly. The closing
 * functions put criteria and evaluation results into words for a given language.
 */
#include "research/loop_settings.h"

#include <cmath>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/project_notes.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "platform/env.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

// Never refuses: a missing member and one of another type both read as an empty string.
std::string text_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The index and timestamp a note of the stored iteration carries.
IterationNote note_for(const json::Value& iteration, std::string_view kind, std::string_view reason) {
  // Notes being stored and keys being looked up are both built here, so an iteration that lacks an
  // index or timestamp gets the same fallback values on either side and the two still match.
  IterationNote note;
  if (iteration.is_object()) {
    const json::Object& it = iteration.as_object();
    if (const json::Value* index = it.find("index"); index && index->is_int()) note.iteration = index->as_int();
    note.timestamp = text_member(it, "timestamp");
  }
  note.kind = std::string(kind);
  note.reason = std::string(reason);
  return note;
}

// The reference points into p, so it must not be used after the iterations of p have changed.
const json::Array& iterations_of(const engine::ProjectState& p) {
  if (!p.iterations.is_array())
    throw engine::LoopDataError(i18n::tr("the project's stored iterations are not an array"));
  return p.iterations.as_array();
}

}  // namespace

// Number and timestamp must both agree, because numbers are used again after a fresh start: a note
// on an earlier iteration 1 does not attach to a new iteration 1 with another timestamp. The
// pointers lead into notes and are void once that vector changes.
std::vector<const IterationNote*> LoopSettings::notes_of(const json::Value& iteration) const {
  std::vector<const IterationNote*> out;
  if (notes.empty() || !iteration.is_object()) return out;
  const IterationNote key = note_for(iteration, "", "");
  for (const IterationNote& n : notes)
    if (n.iteration == key.iteration && n.timestamp == key.timestamp) out.push_back(&n);
  return out;
}

bool LoopSettings::without_model(const json::Value& iteration) const {
  for (const IterationNote* n : notes_of(iteration))
    if (n->kind == kNoModelNote) return true;
  return false;
}

json::Object LoopSettings::to_dict() const {
  json::Object c;
  // An unset criterion is left out, and parse_loop_settings then leaves it unset again. Writing a
  // number in its place would turn "no criterion" into a real one.
  if (criteria.min_confidence) c.set("min_confidence", *criteria.min_confidence);
  if (criteria.supported_in_a_row) c.set("supported_in_a_row", static_cast<long long>(*criteria.supported_in_a_row));
  json::Array ns;
  ns.reserve(notes.size());
  for (const IterationNote& n : notes)
    ns.emplace_back(json::Object{{"iteration", static_cast<long long>(n.iteration)},
                                 {"timestamp", n.timestamp},
                                 {"kind", n.kind},
                                 {"reason", n.reason}});
  return json::Object{{"criteria", std::move(c)},
                      {"memory_budget_bytes", static_cast<long long>(memory_budget)},
                      {"notes", std::move(ns)}};
}

// Each member is judged on its own: a bad budget does not cost the criteria or the notes. Text
// that is not JSON, or not an object, gives plain defaults, so a caller cannot tell it from a file
// that holds none of these members.
LoopSettings parse_loop_settings(std::string_view text) {
  LoopSettings s;
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const json::Utf8Error&) {
    return s;
  } catch (const json::ParseError&) {
    return s;
  }
  if (!doc.is_object()) return s;
  const json::Object& o = doc.as_object();
  if (const json::Value* c = o.find("criteria"); c && c->is_object()) {
    const json::Object& criteria = c->as_object();
    // Both ends are allowed: 0.0 and 1.0 are kept, while 1.2 is passed over and leaves the
    // criterion unset.
    if (const json::Value* m = criteria.find("min_confidence");
        m && m->is_number() && m->as_real() >= 0.0 && m->as_real() <= 1.0)
      s.criteria.min_confidence = m->as_real();
    if (const json::Value* k = criteria.find("supported_in_a_row"); k && k->is_int() && k->as_int() >= 1)
      s.criteria.supported_in_a_row = k->as_int();
  }
  // The comparison is made on the signed value before the cast, since a negative number turned
  // into size_t would become a huge budget.
  if (const json::Value* b = o.find("memory_budget_bytes");
      b && b->is_int() && b->as_int() >= static_cast<long long>(kLeastMemoryBudget))
    s.memory_budget = static_cast<std::size_t>(b->as_int());
  if (const json::Value* ns = o.find("notes"); ns && ns->is_array()) {
    for (const json::Value& v : ns->as_array()) {
      if (!v.is_object()) continue;
      const json::Object& n = v.as_object();
      const json::Value* index = n.find("iteration");
      // The number is half of what notes_of matches by, so a note without one is dropped. The
      // three texts may be missing and then read as empty.
      if (!index || !index->is_int()) continue;
      s.notes.push_back(
          {index->as_int(), text_member(n, "timestamp"), text_member(n, "kind"), text_member(n, "reason")});
    }
  }
  return s;
}

LoopSettings load_loop_settings(std::string_view project_id) {
  require_project(project_id);
  const fs::path path = engine::loop_settings_path(project_id);
  std::error_code check;
  if (!platform::env().exists(path, true, check)) {
    // An unanswered check must not pass for a missing file: the callers that change settings would
    // go on to write defaults over the stored ones.
    if (check) throw fs::filesystem_error("cannot check for the loop settings", path, check);
    return {};
  }
  return parse_loop_settings(files::read_file(path));
}

// Replaces the whole file and takes no lock of its own. The callers here run it within
// change_project, with settings they loaded in that same callback.
void write_loop_settings(std::string_view project_id, const LoopSettings& settings) {
  const fs::path path = engine::loop_settings_path(project_id);
  platform::env().create_directory(path.parent_path(), fs::perms::owner_all);
  files::write_file_atomic(path, json::dump(json::Value(settings.to_dict()), json::Style::Indented), kFileMode);
}

// The count goes into the message, where it also picks singular or plural ("1 iteration", "3
// iterations"), and is kept as a number for whoever catches the exception.
IterationsWouldBeDropped::IterationsWouldBeDropped(std::size_t count)
    : std::runtime_error(
          i18n::fill(i18n::trn("the project holds {0} iteration, which starting the loop anew would drop",
                               "the project holds {0} iterations, which starting the loop anew would drop",
                               static_cast<long>(count)),
                     {std::to_string(count)})),
      count_(count) {}

// start_loop and configure_loop call this before change_project, so refused values leave project
// and settings untouched.
void check_loop_settings(const engine::ConvergenceCriteria& criteria, std::size_t memory_budget) {
  engine::check_criteria(criteria);
  if (memory_budget < kLeastMemoryBudget)
    throw std::invalid_argument(i18n::fill(i18n::tr("The research memory needs at least {0} bytes, not {1}"),
                                           {std::to_string(kLeastMemoryBudget), std::to_string(memory_budget)}));
}

std::size_t start_loop(std::string_view project_id, const engine::LoopConfig& config,
                       const engine::ConvergenceCriteria& criteria, std::size_t memory_budget, bool discard) {
  check_loop_settings(criteria, memory_budget);
  return change_project(project_id,
                        [&](engine::ProjectState& p) {
                          // Taken before the engine starts the loop anew, because it is also the
                          // result: the number of iterations dropped.
                          const std::size_t count = p.iterations.is_array() ? p.iterations.as_array().size() : 0;
                          if (count > 0 && !discard) throw IterationsWouldBeDropped(count);
                          // Loaded before the engine touches p, so settings that cannot be read
                          // stop the change at this point.
                          LoopSettings settings = load_loop_settings(project_id);
                          engine::LoopEngine{}.start_loop(p, config);
                          settings.criteria = criteria;
                          settings.memory_budget = memory_budget;
                          // These notes belong to the iterations being dropped and would match
                          // nothing in the new loop.
                          settings.notes.clear();
                          write_loop_settings(project_id, settings);
                          // The new iterations take the dropped ones' numbers.
                          if (count > 0) engine::forget_iteration_notes(project_id);
                          return count;
                        })
      .result;
}

engine::ProjectState configure_loop(std::string_view project_id, const engine::LoopConfig& config,
                                    const engine::ConvergenceCriteria& criteria, std::size_t memory_budget) {
  check_loop_settings(criteria, memory_budget);
  return change_project(project_id,
                        [&](engine::ProjectState& p) {
                          // Unlike start_loop, this keeps the notes: they are loaded here and
                          // written back along with the new criteria and budget.
                          LoopSettings settings = load_loop_settings(project_id);
                          engine::LoopEngine{}.configure_loop(p, config);
                          settings.criteria = criteria;
                          settings.memory_budget = memory_budget;
                          write_loop_settings(project_id, settings);
                        })
      .project;
}

std::int64_t decide_iteration(std::string_view project_id, std::optional<std::int64_t> index, std::string_view decision,
                              std::string_view reason) {
  // Refused before the project is opened for a change. run_plain_iteration writes kNoModelNote by
  // itself, so that kind is not accepted as a decision.
  if (decision != kRedirectedNote && decision != kConvergedNote && decision != kAbortedNote)
    throw engine::LoopDataError(i18n::fill(i18n::tr("unknown decision {0}; expected converged, aborted or redirected"),
                                           {json::quote(decision)}));
  return change_project(
             project_id,
             [&](engine::ProjectState& p) {
               const json::Array& its = iterations_of(p);
               if (its.empty())
                 throw engine::LoopDataError(i18n::fill(i18n::tr("Project {0} has no iterations"), {p.project_id}));
               // Numbers count from 1 and default to the latest iteration. With three stored, no
               // index gives n = 3 and reads its[2]; 0 and 4 are refused below. The test n < 1
               // comes first, so a negative number never reaches the unsigned cast.
               const std::int64_t n = index.value_or(static_cast<std::int64_t>(its.size()));
               if (n < 1 || static_cast<std::uint64_t>(n) > its.size())
                 throw engine::LoopDataError(i18n::fill(i18n::tr("No iteration {0}: the project holds {1}"),
                                                        {std::to_string(n), std::to_string(its.size())}));
               const json::Value& stored = its[static_cast<std::size_t>(n - 1)];
               if (!stored.is_object())
                 throw engine::LoopDataError(
                     i18n::fill(i18n::tr("stored iteration {0} is not an object"), {std::to_string(n)}));
               LoopSettings settings = load_loop_settings(project_id);
               // Built before the engine runs, since stored is a reference into p, which redirect
               // and mark are about to work on. The note holds its own copies of index and
               // timestamp.
               const IterationNote note = note_for(stored, decision, reason);
               const engine::LoopEngine loop;
               if (decision == kRedirectedNote)
                 loop.redirect(p, engine::iteration_from_dict(stored.as_object()));
               else
                 loop.mark(p, n, decision);
               // Added after the engine call: if redirect or mark throws, the settings file has
               // not been written and holds no note of a decision that failed.
               settings.notes.push_back(note);
               write_loop_settings(project_id, settings);
               return n;
             })
      .result;
}

engine::Iteration run_plain_iteration(std::string_view project_id, std::string_view hypothesis_prompt) {
  return change_project(
             project_id,
             [&](engine::ProjectState& p) {
               LoopSettings settings = load_loop_settings(project_id);
               engine::Iteration it = engine::LoopEngine{}.run_iteration(p, hypothesis_prompt);
               // The index and timestamp are known once the iteration has run, so the note comes
               // after it. Going through iteration_to_dict lets note_for read the same members it
               // reads from a stored iteration, which is how without_model finds this note later.
               settings.notes.push_back(note_for(json::Value(engine::iteration_to_dict(it)), kNoModelNote, ""));
               write_loop_settings(project_id, settings);
               return it;
             })
      .result;
}

engine::ConvergenceEvaluation evaluate_loop(std::string_view project_id) {
  // This also rejects an unknown project, through require_project. Settings and project are read
  // one after the other, outside change_project, and nothing is written.
  const LoopSettings settings = load_loop_settings(project_id);
  return engine::evaluate_convergence(engine::ProjectState::load(project_id), settings.criteria);
}

namespace {

// Starts with its own comma because it is set directly after "supported" in the sentences below;
// without a minimum it is empty and the sentence closes up.
std::string confidence_clause(const engine::ConvergenceCriteria& c, i18n::Language language) {
  return c.min_confidence ? i18n::fill(i18n::tr(language, "，置信度 ≥ {0}"), {json::real_text(*c.min_confidence)})
                          : std::string();
}

// A single iteration is named once: 4 to 4 gives "#4", while 2 to 4 gives "#2–#4".
std::string span_text(std::int64_t first, std::int64_t last) {
  return first == last ? "#" + std::to_string(last) : "#" + std::to_string(first) + "–#" + std::to_string(last);
}

}  // namespace

std::string criteria_text(const engine::ConvergenceCriteria& c, const json::Value& max_iterations) {
  return criteria_text(c, max_iterations, i18n::language());
}

std::string criteria_text(const engine::ConvergenceCriteria& c, const json::Value& max_iterations,
                          i18n::Language language) {
  const std::string limit = json::text_of(max_iterations);
  // Without criteria the iteration limit is all that can be stated, so the sentence about a streak
  // is left out.
  if (!c.any()) return i18n::fill(i18n::tr(language, "迭代上限 {0}"), {limit});
  const auto needed = static_cast<long>(c.needed());
  // Three in a row with a minimum of 0.8 and a limit of 10 reads "连续 3 次迭代 supported，置信度 ≥
  // 0.8；迭代上限 10". The source text is the same for one and many; needed is passed so that a
  // language with separate forms can choose.
  return i18n::fill(i18n::trn(language, "连续 {0} 次迭代 supported{1}；迭代上限 {2}",
                              "连续 {0} 次迭代 supported{1}；迭代上限 {2}", needed),
                    {i18n::count_text(language, c.needed()), confidence_clause(c, language), limit});
}

std::string evaluation_text(const engine::ConvergenceEvaluation& e) { return evaluation_text(e, i18n::language()); }

std::string evaluation_text(const engine::ConvergenceEvaluation& e, i18n::Language language) {
  using enum engine::EvaluationReason;
  const std::string latest = "#" + std::to_string(e.last);
  const std::string iterations = i18n::count_text(language, e.iterations);
  const std::string limit = json::text_of(e.max_iterations);
  switch (e.reason) {
    case NoIterations:
      return i18n::tr(language, "还没有迭代：继续");
    case MarkedAborted:
      return i18n::fill(i18n::tr(language, "{0} 由研究者标记为 aborted：已中止"), {latest});
    case MarkedConverged:
      return i18n::fill(i18n::tr(language, "{0} 由研究者标记为 converged：已收敛"), {latest});
    // A streak above 1 takes the wording for several iterations: 2 to 4 reads "#2–#4 均为
    // supported", whereas a streak of 1 ending at 4 reads "#4 为 supported".
    case CriteriaMet:
      return i18n::fill(e.streak > 1 ? i18n::tr(language, "{0} 均为 supported{1}：已收敛")
                                     : i18n::tr(language, "{0} 为 supported{1}：已收敛"),
                        {span_text(e.first, e.last), confidence_clause(e.criteria, language)});
    case LimitReached:
      return i18n::fill(i18n::trn(language, "已有 {0} 次迭代，达到迭代上限 {1}：已收敛",
                                  "已有 {0} 次迭代，达到迭代上限 {1}：已收敛", static_cast<long>(e.iterations)),
                        {iterations, limit});
    case Redirected:
      return i18n::fill(i18n::tr(language, "{0} 已重定向：继续"), {latest});
    // Leaves the switch, as its wording depends on whether criteria are set; the other reasons
    // have returned by then.
    case NotYet:
      break;
  }
  // With no criteria there is no streak to report, so the limit alone explains why the loop goes
  // on. Otherwise the sentence below also sets the current streak against the one needed, for
  // example 1 of 3.
  if (!e.criteria.any())
    return i18n::fill(i18n::trn(language, "已有 {0} 次迭代，未达到迭代上限 {1}：继续",
                                "已有 {0} 次迭代，未达到迭代上限 {1}：继续", static_cast<long>(e.iterations)),
                      {iterations, limit});
  return i18n::fill(
      i18n::trn(language, "已有 {0} 次迭代，未达到迭代上限 {1}；最近连续 supported{2} 的迭代 {3} 次，需要 {4} 次：继续",
                "已有 {0} 次迭代，未达到迭代上限 {1}；最近连续 supported{2} 的迭代 {3} 次，需要 {4} 次：继续",
                static_cast<long>(e.iterations)),
      {iterations, limit, confidence_clause(e.criteria, language), i18n::count_text(language, e.streak),
       i18n::count_text(language, e.criteria.needed())});
}

}  // namespace kestrova::research
