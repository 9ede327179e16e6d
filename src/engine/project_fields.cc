#include "engine/project_fields.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

void throw_not_an_object(const fs::path& file, std::string_view found) {
  throw ProjectFileError("Project file " + file.string() + " holds a JSON " + std::string(found) +
                         ", not an object");
}

void throw_missing_key(const fs::path& file, std::string_view key) {
  throw ProjectFileError("Project file " + file.string() + " lacks the key \"" + std::string(key) + "\"");
}

void throw_wrong_type(const fs::path& file, std::string_view key, std::string_view expected, std::string_view found) {
  throw ProjectFileError("Project file " + file.string() + ": \"" + std::string(key) + "\" must be " +
                         std::string(expected) + ", found " + std::string(found));
}

namespace {
const char* found(const json::Value& v) { return json::type_name(v.type()); }
}  // namespace

FieldReader::FieldReader(const json::Value& doc, const fs::path& file) : obj_(nullptr), file_(file) {
  if (!doc.is_object()) throw_not_an_object(file, found(doc));
  obj_ = &doc.as_object();
}

std::string FieldReader::required_text(std::string_view key) const {
  const json::Value* v = obj_->find(key);
  if (!v) throw_missing_key(file_, key);
  if (!v->is_string()) throw_wrong_type(file_, key, "a string", found(*v));
  return v->as_string();
}

std::string FieldReader::text(std::string_view key, std::string_view fallback) const {
  const json::Value* v = obj_->find(key);
  if (!v) return std::string(fallback);
  if (!v->is_string()) throw_wrong_type(file_, key, "a string", found(*v));
  return v->as_string();
}

std::int64_t FieldReader::integer(std::string_view key, std::int64_t fallback) const {
  const json::Value* v = obj_->find(key);
  if (!v) return fallback;
  if (!v->is_int()) throw_wrong_type(file_, key, "an integer", found(*v));
  return v->as_int();
}

std::string FieldReader::timestamp(std::string_view key) const {
  const json::Value* v = obj_->find(key);
  if (!v || v->is_null()) return "";
  if (!v->is_string()) throw_wrong_type(file_, key, "a string or null", found(*v));
  return v->as_string();
}

TextMap FieldReader::text_map(std::string_view key) const {
  TextMap out;
  const json::Value* v = obj_->find(key);
  if (!v) return out;
  if (!v->is_object()) throw_wrong_type(file_, key, "an object of strings", found(*v));
  for (const json::Member& m : v->as_object()) {
    if (!m.value.is_string())
      throw_wrong_type(file_, std::string(key) + "\" member \"" + m.key, "a string", found(m.value));
    out.set(m.key, m.value.as_string());
  }
  return out;
}

json::Value FieldReader::raw(std::string_view key, json::Value fallback) const {
  const json::Value* v = obj_->find(key);
  return v ? *v : std::move(fallback);
}

}  // namespace kestrova::engine
