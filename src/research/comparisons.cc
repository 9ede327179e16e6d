/*
 * Turns a project's comparisons into one JSON document and back, and refuses a malformed document
 * as a whole rather than dropping the bad entry. Reading goes from read_file_of through
 * parse_comparisons to comparison_from, which checks one entry at a time. A change loads the full
 * list, alters it in memory and hands it to write_all, so the lock has to be held from the read to
 * the write. add_comparison and rate_answer take that lock themselves, while
 * change_comparison_locked relies on its caller for it. The plain readers take no lock.
 */
#include "research/comparisons.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "platform/env.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

// The shape checks of the parser end here, so they share one exception type, which read_file_of
// catches to add the path.
[[noreturn]] void refuse(const std::string& what) {
  throw ComparisonError(i18n::fill(i18n::tr("comparisons: {0}"), {what}));
}

// The reference points into o and lasts no longer than the parsed document. The argument where is
// used for the message alone.
const json::Value& member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value* v = o.find(key);
  if (!v) refuse(i18n::fill(i18n::tr("{0} has no \"{1}\""), {where, key}));
  return *v;
}

std::string text_member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value& v = member(o, key, where);
  if (!v.is_string()) refuse(i18n::fill(i18n::tr("{0}: \"{1}\" is not a text"), {where, key}));
  return v.as_string();
}

const json::Object& object_of(const json::Value& v, const std::string& where) {
  if (!v.is_object()) refuse(i18n::fill(i18n::tr("{0} is not an object"), {where}));
  return v.as_object();
}

const json::Array& array_member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value& v = member(o, key, where);
  if (!v.is_array()) refuse(i18n::fill(i18n::tr("{0}: \"{1}\" is not an array"), {where, key}));
  return v.as_array();
}

// place counts from 0 and the messages from 1, so a fault in all[0] is reported as "comparison 1".
// The first fault found ends the reading.
Comparison comparison_from(const json::Value& value, std::size_t place) {
  const std::string where = i18n::fill(i18n::tr("comparison {0}"), {std::to_string(place + 1)});
  const json::Object& o = object_of(value, where);
  Comparison c;
  c.id = text_member(o, "id", where);
  if (c.id.empty()) refuse(i18n::fill(i18n::tr("{0} has an empty id"), {where}));
  c.started_at = text_member(o, "started_at", where);
  c.question = text_member(o, "question", where);
  const json::Value& blind = member(o, "blind", where);
  if (!blind.is_bool()) refuse(i18n::fill(i18n::tr("{0}: \"blind\" is not true or false"), {where}));
  c.blind = blind.as_bool();
  for (const json::Value& a : array_member(o, "answers", where)) {
    const json::Object& ao = object_of(a, i18n::fill(i18n::tr("{0}, an answer"), {where}));
    ComparedAnswer answer{text_member(ao, "label", where), text_member(ao, "profile", where),
                          text_member(ao, "base_url", where), text_member(ao, "model", where)};
    // The lookup sees the answers taken so far, so it has to come before the push_back; after it,
    // each label would find itself.
    if (answer.label.empty() || c.answer(answer.label))
      refuse(i18n::fill(i18n::tr("{0} gives the label \"{1}\" twice"), {where, answer.label}));
    c.answers.push_back(std::move(answer));
  }
  c.decided_at = text_member(o, "decided_at", where);
  // The answers must be complete by now, because each rating is checked against their labels.
  // Ratings keep the order of the file here; rate_answer sorts them when it adds one.
  for (const json::Member& m : object_of(member(o, "ratings", where), where + ": \"ratings\"")) {
    if (!c.answer(m.key)) refuse(i18n::fill(i18n::tr("{0} rates an answer it does not hold"), {where}));
    if (c.rating(m.key)) refuse(i18n::fill(i18n::tr("{0} rates \"{1}\" twice"), {where, m.key}));
    if (!m.value.is_int() || m.value.as_int() < kLeastRating || m.value.as_int() > kMostRating)
      refuse(i18n::fill(i18n::tr("{0}: the rating of \"{1}\" is not a whole number from 1 to 5"), {where, m.key}));
    c.ratings.emplace_back(m.key, m.value.as_int());
  }
  return c;
}

fs::path path_of(std::string_view project_id) { return engine::comparisons_path(project_id); }

// The file's comparisons; none without a file.
std::vector<Comparison> read_file_of(std::string_view project_id) {
  const fs::path path = path_of(project_id);
  std::error_code check;
  // A false result has two meanings. With check set, the state of the file is unknown, and
  // returning an empty list would let add_comparison replace a full file with a single entry.
  if (!platform::env().exists(path, true, check)) {
    if (check) throw fs::filesystem_error("cannot check for the comparisons", path, check);
    return {};
  }
  try {
    return parse_comparisons(files::read_file(path));
  } catch (const ComparisonError& e) {
    // parse_comparisons knows nothing of files, so the path is put in front here. Failures of
    // read_file itself pass through unchanged.
    throw ComparisonError(path.string() + ": " + e.what());
  }
}

}  // namespace

// Place 2 gives "C"; with at most kMostAnswers answers the last label is "F". Places above 25
// would run past the letters.
std::string answer_label(std::size_t i) { return std::string(1, static_cast<char>('A' + i)); }

// The pointer leads into answers and is void once that vector changes; an unknown label gives
// null.
const ComparedAnswer* Comparison::answer(std::string_view label) const {
  for (const ComparedAnswer& a : answers)
    if (a.label == label) return &a;
  return nullptr;
}

std::optional<std::int64_t> Comparison::rating(std::string_view label) const {
  for (const auto& [l, r] : ratings)
    if (l == label) return r;
  return std::nullopt;
}

// Writes every member, empty ones included, because comparison_from refuses an entry that lacks
// one. The rating labels are distinct already: the parser refuses a repeat and rate_answer
// overwrites an existing rating.
json::Object Comparison::to_dict() const {
  json::Array as;
  for (const ComparedAnswer& a : answers)
    as.emplace_back(
        json::Object{{"label", a.label}, {"profile", a.profile}, {"base_url", a.base_url}, {"model", a.model}});
  json::Object rs;
  for (const auto& [l, r] : ratings) rs.append_unique(l, static_cast<long long>(r));
  return json::Object{{"id", id},
                      {"started_at", started_at},
                      {"question", question},
                      {"blind", blind},
                      {"answers", std::move(as)},
                      {"decided_at", decided_at},
                      {"ratings", std::move(rs)}};
}

std::vector<Comparison> parse_comparisons(std::string_view text) {
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception& e) {
    // Whatever the JSON reader throws becomes a ComparisonError, so callers have one type to
    // handle for a bad document.
    refuse(i18n::fill(i18n::tr("not JSON: {0}"), {e.what()}));
  }
  const std::string document = i18n::tr("the document");
  const json::Object& top = object_of(doc, document);
  std::vector<Comparison> out;
  const json::Array& all = array_member(top, "comparisons", document);
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    Comparison c = comparison_from(all[i], i);
    // Ids must be unique because read_comparison and change_comparison_locked take the first match
    // and would never reach a second one.
    for (const Comparison& other : out)
      if (other.id == c.id) refuse(i18n::fill(i18n::tr("the id {0} is given twice"), {c.id}));
    out.push_back(std::move(c));
  }
  return out;
}

std::string comparisons_text(const std::vector<Comparison>& comparisons) {
  json::Array all;
  all.reserve(comparisons.size());
  for (const Comparison& c : comparisons) all.emplace_back(c.to_dict());
  return json::dump(json::Value(json::Object{{"comparisons", std::move(all)}}), json::Style::Indented);
}

std::vector<Comparison> read_comparisons(std::string_view project_id) {
  // An unusable id counts as a project without comparisons, and no path is built from it.
  if (!engine::is_usable_project_id(project_id)) return {};
  return read_file_of(project_id);
}

Comparison read_comparison(std::string_view project_id, std::string_view comparison_id) {
  // The loop runs over a temporary list that nobody else holds, so the match can be moved out
  // instead of copied.
  for (Comparison& c : read_comparisons(project_id))
    if (c.id == comparison_id) return std::move(c);
  throw ComparisonError(i18n::fill(i18n::tr("project {0} has no comparison {1}"), {project_id, comparison_id}));
}

namespace {

void write_all(std::string_view project_id, const std::vector<Comparison>& comparisons) {
  const fs::path path = path_of(project_id);
  platform::env().create_directory(path.parent_path(), fs::perms::owner_all);
  files::write_file_atomic(path, comparisons_text(comparisons), kFileMode);
}

}  // namespace

void add_comparison(std::string_view project_id, const Comparison& comparison) {
  require_project(project_id);
  // Taken before the read: two callers who both read the old list would each write it back with
  // their own entry, and the later write would lose the earlier one.
  const engine::ProjectLock lock(project_id);
  std::vector<Comparison> all = read_file_of(project_id);
  for (const Comparison& c : all)
    if (c.id == comparison.id) throw ComparisonError(i18n::fill(i18n::tr("the comparison {0} exists already"), {c.id}));
  all.push_back(comparison);
  write_all(project_id, all);
}

Comparison change_comparison_locked(std::string_view project_id, std::string_view comparison_id,
                                    const std::function<void(Comparison&)>& change) {
  std::vector<Comparison> all = read_file_of(project_id);
  const auto it = std::find_if(all.begin(), all.end(), [&](const Comparison& c) { return c.id == comparison_id; });
  if (it == all.end())
    throw ComparisonError(i18n::fill(i18n::tr("project {0} has no comparison {1}"), {project_id, comparison_id}));
  // change works on the copy in memory. If it throws, write_all is not reached and the file stays
  // as it was.
  change(*it);
  write_all(project_id, all);
  return *it;
}

Comparison rate_answer(std::string_view project_id, std::string_view comparison_id, std::string_view label,
                       std::int64_t rating) {
  // Checked before the lock is taken or the file read, so a rating such as 0 or 6 costs no file
  // access.
  if (rating < kLeastRating || rating > kMostRating)
    throw ComparisonError(
        i18n::fill(i18n::tr("a rating is a whole number from 1 to 5, not {0}"), {std::to_string(rating)}));
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  return change_comparison_locked(project_id, comparison_id, [&](Comparison& c) {
    if (!c.answer(label))
      throw ComparisonError(i18n::fill(i18n::tr("comparison {0} has no answer {1}"), {c.id, label}));
    for (auto& [l, r] : c.ratings)
      if (l == label) {
        r = rating;
        return;
      }
    // Reached for a first rating of this label; a repeated one was overwritten in place and needs
    // no sorting. With A and C rated, a rating for B lands last and the sort yields A, B, C. Pairs
    // compare by label first, so the rating values do not affect the order.
    c.ratings.emplace_back(std::string(label), rating);
    // Kept in label order, as the answers are.
    std::sort(c.ratings.begin(), c.ratings.end());
  });
}

}  // namespace kestrova::research
