/*
 * Turns a parsed project document into typed values, and a project back into the text of its file.
 * A FieldReader looks keys up in the document's top-level object and reports a bad one through the
 * throwers at the top. The rendering half appends straight to one string, with separators and
 * indentation spelled out by hand. Opening a project for appending compares this rendering with
 * the stored bytes, so a change to spacing or key order here makes files already saved fail that
 * comparison.
 */
#include "engine/project_fields.h"

#include <charconv>

#include "common/json_write.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

void throw_not_an_object(const fs::path& file, std::string_view found) {
  throw ProjectFileError(
      i18n::fill(i18n::tr("Project file {0} holds a JSON {1}, not an object"), {file.string(), found}));
}

void throw_missing_key(const fs::path& file, std::string_view key) {
  throw ProjectFileError(i18n::fill(i18n::tr("Project file {0} lacks the key \"{1}\""), {file.string(), key}));
}

void throw_wrong_type(const fs::path& file, std::string_view key, std::string_view expected, std::string_view found) {
  throw ProjectFileError(
      i18n::fill(i18n::tr("Project file {0}: \"{1}\" must be {2}, found {3}"), {file.string(), key, expected, found}));
}

namespace {
const char* found(const json::Value& v) { return json::type_name(v.type()); }
}  // namespace

// Keeps a pointer into doc and a reference to file, not copies, so both must outlive the reader.
FieldReader::FieldReader(const json::Value& doc, const fs::path& file) : obj_(nullptr), file_(file) {
  if (!doc.is_object()) throw_not_an_object(file, found(doc));
  obj_ = &doc.as_object();
}

std::string FieldReader::required_text(std::string_view key) const {
  const json::Value* v = obj_->find(key);
  if (!v) throw_missing_key(file_, key);
  if (!v->is_string()) throw_wrong_type(file_, key, i18n::tr("a string"), found(*v));
  return v->as_string();
}

std::string FieldReader::text(std::string_view key, std::string_view fallback) const {
  const json::Value* v = obj_->find(key);
  if (!v) return std::string(fallback);
  // Only a missing key gets the fallback; a null that is present is refused like any other wrong
  // type.
  if (!v->is_string()) throw_wrong_type(file_, key, i18n::tr("a string"), found(*v));
  return v->as_string();
}

std::int64_t FieldReader::integer(std::string_view key, std::int64_t fallback) const {
  const json::Value* v = obj_->find(key);
  if (!v) return fallback;
  if (!v->is_int()) throw_wrong_type(file_, key, i18n::tr("an integer"), found(*v));
  return v->as_int();
}

std::string FieldReader::timestamp(std::string_view key) const {
  const json::Value* v = obj_->find(key);
  // The "" returned here makes the ProjectState constructor fill in the current time.
  if (!v || v->is_null()) return "";
  if (!v->is_string()) throw_wrong_type(file_, key, i18n::tr("a string or null"), found(*v));
  return v->as_string();
}

TextMap FieldReader::text_map(std::string_view key) const {
  TextMap out;
  const json::Value* v = obj_->find(key);
  if (!v) return out;
  if (!v->is_object()) throw_wrong_type(file_, key, i18n::tr("an object of strings"), found(*v));
  for (const json::Member& m : v->as_object()) {
    // The message template puts quotes around the key, so the quotes spliced in here close and
    // reopen them: key tasks with member t1 reads "tasks" member "t1".
    if (!m.value.is_string())
      throw_wrong_type(file_, std::string(key) + "\" member \"" + m.key, i18n::tr("a string"), found(m.value));
    out.set(m.key, m.value.as_string());
  }
  return out;
}

json::Value FieldReader::raw(std::string_view key, json::Value fallback) const {
  if (const json::Value* v = obj_->find(key)) return *v;
  return fallback;
}

namespace {

// Writers for one member of the top-level object, which stands one level
// deep: its line starts with two spaces.
void key(std::string& out, std::string_view k, bool first) {
  // The comma goes before a member, not after it, so the last one leaves none trailing.
  if (first)
    out.append("\n  ", 3);
  else
    out.append(",\n  ", 4);
  json::append_quoted(out, k, json::Style::Indented);
  out.append(": ", 2);
}

void text_member(std::string& out, std::string_view k, std::string_view v, bool first = false) {
  key(out, k, first);
  json::append_quoted(out, v, json::Style::Indented);
}

void map_member(std::string& out, std::string_view k, const TextMap& map) {
  key(out, k, false);
  // Without this case an empty map would get a line break between its braces, unlike the indented
  // JSON form.
  if (map.empty()) {
    out.append("{}", 2);
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (first)
      out.append("\n    ", 5);
    else
      out.append(",\n    ", 6);
    first = false;
    json::append_quoted(out, name, json::Style::Indented);
    out.append(": ", 2);
    json::append_quoted(out, value, json::Style::Indented);
  }
  out.append("\n  }", 4);
}

}  // namespace

void append_project_text(std::string& out, const ProjectState& p) {
  out.push_back('{');
  text_member(out, "project_id", p.project_id, true);
  text_member(out, "discipline", p.discipline);
  text_member(out, "direction", p.direction);
  text_member(out, "title", p.title);
  text_member(out, "locale", p.locale);
  key(out, "phase", false);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room; it writes no terminator, hence the end pointer.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, p.phase).ptr);
  map_member(out, "tasks", p.tasks);
  map_member(out, "artifacts", p.artifacts);
  text_member(out, "created_at", p.created_at);
  text_member(out, "updated_at", p.updated_at);
  text_member(out, "research_mode", p.research_mode);
  key(out, "loop_config", false);
  // If this throws for depth, out already holds the members before it.
  json::dump_to(out, p.loop_config, json::Style::Indented, 1);
  // Must stay last: project_append.cc cuts the empty array and closing brace off the end of this
  // text.
  key(out, "iterations", false);
  json::dump_to(out, p.iterations, json::Style::Indented, 1);
  out.append("\n}", 2);
}

}  // namespace kestrova::engine
