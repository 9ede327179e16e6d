#include "research/comparisons.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "engine/project_lock.h"
#include "platform/env.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

[[noreturn]] void refuse(const std::string& what) { throw ComparisonError("comparisons: " + what); }

const json::Value& member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value* v = o.find(key);
  if (!v) refuse(where + " has no \"" + std::string(key) + "\"");
  return *v;
}

std::string text_member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value& v = member(o, key, where);
  if (!v.is_string()) refuse(where + ": \"" + std::string(key) + "\" is not a text");
  return v.as_string();
}

const json::Object& object_of(const json::Value& v, const std::string& where) {
  if (!v.is_object()) refuse(where + " is not an object");
  return v.as_object();
}

const json::Array& array_member(const json::Object& o, std::string_view key, const std::string& where) {
  const json::Value& v = member(o, key, where);
  if (!v.is_array()) refuse(where + ": \"" + std::string(key) + "\" is not an array");
  return v.as_array();
}

Comparison comparison_from(const json::Value& value, std::size_t place) {
  const std::string where = "comparison " + std::to_string(place + 1);
  const json::Object& o = object_of(value, where);
  Comparison c;
  c.id = text_member(o, "id", where);
  if (c.id.empty()) refuse(where + " has an empty id");
  c.started_at = text_member(o, "started_at", where);
  c.question = text_member(o, "question", where);
  const json::Value& blind = member(o, "blind", where);
  if (!blind.is_bool()) refuse(where + ": \"blind\" is not true or false");
  c.blind = blind.as_bool();
  for (const json::Value& a : array_member(o, "answers", where)) {
    const json::Object& ao = object_of(a, where + ", an answer");
    ComparedAnswer answer{text_member(ao, "label", where), text_member(ao, "profile", where),
                          text_member(ao, "base_url", where), text_member(ao, "model", where)};
    if (answer.label.empty() || c.answer(answer.label))
      refuse(where + " gives the label \"" + answer.label + "\" twice");
    c.answers.push_back(std::move(answer));
  }
  c.decided_at = text_member(o, "decided_at", where);
  for (const json::Member& m : object_of(member(o, "ratings", where), where + ": \"ratings\"")) {
    if (!c.answer(m.key)) refuse(where + " rates an answer it does not hold");
    if (c.rating(m.key)) refuse(where + " rates \"" + m.key + "\" twice");
    if (!m.value.is_int() || m.value.as_int() < kLeastRating || m.value.as_int() > kMostRating)
      refuse(where + ": the rating of \"" + m.key + "\" is not a whole number from 1 to 5");
    c.ratings.emplace_back(m.key, m.value.as_int());
  }
  return c;
}

fs::path path_of(std::string_view project_id) { return engine::comparisons_path(project_id); }

// The file's comparisons; none without a file.
std::vector<Comparison> read_file_of(std::string_view project_id) {
  const fs::path path = path_of(project_id);
  std::error_code check;
  if (!platform::env().exists(path, true, check)) {
    if (check) throw fs::filesystem_error("cannot check for the comparisons", path, check);
    return {};
  }
  try {
    return parse_comparisons(files::read_file(path));
  } catch (const ComparisonError& e) {
    throw ComparisonError(path.string() + ": " + e.what());
  }
}

}  // namespace

std::string answer_label(std::size_t i) { return std::string(1, static_cast<char>('A' + i)); }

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
    refuse(std::string("not JSON: ") + e.what());
  }
  const json::Object& top = object_of(doc, "the document");
  std::vector<Comparison> out;
  const json::Array& all = array_member(top, "comparisons", "the document");
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    Comparison c = comparison_from(all[i], i);
    for (const Comparison& other : out)
      if (other.id == c.id) refuse("the id " + c.id + " is given twice");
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
  if (!engine::is_usable_project_id(project_id)) return {};
  return read_file_of(project_id);
}

Comparison read_comparison(std::string_view project_id, std::string_view comparison_id) {
  for (Comparison& c : read_comparisons(project_id))
    if (c.id == comparison_id) return std::move(c);
  throw ComparisonError("project " + std::string(project_id) + " has no comparison " + std::string(comparison_id));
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
  const engine::ProjectLock lock(project_id);
  std::vector<Comparison> all = read_file_of(project_id);
  for (const Comparison& c : all)
    if (c.id == comparison.id) throw ComparisonError("the comparison " + c.id + " exists already");
  all.push_back(comparison);
  write_all(project_id, all);
}

Comparison change_comparison_locked(std::string_view project_id, std::string_view comparison_id,
                                    const std::function<void(Comparison&)>& change) {
  std::vector<Comparison> all = read_file_of(project_id);
  const auto it = std::find_if(all.begin(), all.end(), [&](const Comparison& c) { return c.id == comparison_id; });
  if (it == all.end())
    throw ComparisonError("project " + std::string(project_id) + " has no comparison " + std::string(comparison_id));
  change(*it);
  write_all(project_id, all);
  return *it;
}

Comparison rate_answer(std::string_view project_id, std::string_view comparison_id, std::string_view label,
                       std::int64_t rating) {
  if (rating < kLeastRating || rating > kMostRating)
    throw ComparisonError("a rating is a whole number from 1 to 5, not " + std::to_string(rating));
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  return change_comparison_locked(project_id, comparison_id, [&](Comparison& c) {
    if (!c.answer(label)) throw ComparisonError("comparison " + c.id + " has no answer " + std::string(label));
    for (auto& [l, r] : c.ratings)
      if (l == label) {
        r = rating;
        return;
      }
    c.ratings.emplace_back(std::string(label), rating);
    // Kept in label order, as the answers are.
    std::sort(c.ratings.begin(), c.ratings.end());
  });
}

}  // namespace kestrova::research
