/*
 * Turns the JSON text of a discipline into a DisciplineConfig. The reading helpers take a value or
 * object together with its path in the document, extend that path on the way down and hand it to
 * fail(), so that an error names the exact spot. Members unknown to a record are rejected before
 * its known ones are read, and the first mismatch ends the parse with an exception, so no partial
 * record comes out. Built-in texts are looked up by name and take the same route.
 */
#include "disciplines/definitions.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_parse.h"
#include "disciplines/definition_texts.h"

namespace kestrova::disciplines {

namespace {

using json::Object;
using json::Value;

// where is the path of the offending value inside the document ("" for the document itself).
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  // A tool without a name gives: definition member tools[1]: missing required member "name". With
  // an empty where the message starts with plain "definition: ".
  throw DefinitionError((where.empty() ? std::string("definition") : "definition member " + where) + ": " + what);
}

// Tests the type before unpacking, so that a wrong type becomes a DefinitionError with its path.
// The result refers into v, which must outlive its use.
const Object& as_object(const Value& v, const std::string& where) {
  if (!v.is_object()) fail(where, std::string("expected an object, found ") + json::type_name(v.type()));
  return v.as_object();
}

const json::Array& as_array(const Value& v, const std::string& where) {
  if (!v.is_array()) fail(where, std::string("expected an array, found ") + json::type_name(v.type()));
  return v.as_array();
}

std::string as_text(const Value& v, const std::string& where) {
  if (!v.is_string()) fail(where, std::string("expected a string, found ") + json::type_name(v.type()));
  return v.as_string();
}

// Rejects members the record does not have, so a misspelt key is not silently dropped.
void only_members(const Object& o, std::initializer_list<std::string_view> allowed, const std::string& where) {
  for (const json::Member& m : o) {
    bool known = false;
    for (std::string_view a : allowed) known = known || m.key == a;
    if (!known) fail(where, "unexpected member \"" + m.key + "\"");
  }
}

// An absent member is reported at the path of the object that should hold it.
const Value& required(const Object& o, std::string_view key, const std::string& where) {
  const Value* v = o.find(key);
  if (v == nullptr) fail(where, "missing required member \"" + std::string(key) + "\"");
  return *v;
}

// The key stands alone at the top of the document and follows a dot elsewhere: "tools" at the top,
// then "tools[1].url" for a member of its second element.
std::string member_path(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::string element_path(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

std::string required_text(const Object& o, std::string_view key, const std::string& where) {
  return as_text(required(o, key, where), member_path(where, key));
}

// The fallback serves only an absent key; a member that is present but not a string still fails.
std::string optional_text(const Object& o, std::string_view key, const std::string& where, std::string fallback) {
  const Value* v = o.find(key);
  if (v == nullptr) return fallback;
  return as_text(*v, member_path(where, key));
}

std::map<std::string, std::string> text_map(const Value& v, const std::string& where) {
  std::map<std::string, std::string> out;
  for (const json::Member& m : as_object(v, where)) out.emplace(m.key, as_text(m.value, member_path(where, m.key)));
  return out;
}

// No particular language code is demanded here: a name without "zh" parses, and name_in("zh")
// throws later.
LocalizedText required_localized(const Object& o, std::string_view key, const std::string& where) {
  return text_map(required(o, key, where), member_path(where, key));
}

// Calls each(element, path) for every element of the optional array o[key].
template <typename F>
void for_each_element(const Object& o, std::string_view key, const std::string& where, F each) {
  const Value* v = o.find(key);
  // An absent array counts as empty, whereas a member of another type fails in as_array.
  if (v == nullptr) return;
  const std::string path = member_path(where, key);
  const json::Array& elements = as_array(*v, path);
  for (std::size_t i = 0; i < elements.size(); ++i) each(elements[i], element_path(path, i));
}

std::vector<std::string> text_list(const Object& o, std::string_view key, const std::string& where) {
  std::vector<std::string> out;
  for_each_element(o, key, where, [&](const Value& v, const std::string& path) { out.push_back(as_text(v, path)); });
  return out;
}

ResearchDirection direction_from(const Value& v, const std::string& where) {
  const Object& o = as_object(v, where);
  // Runs before the members are read, so a misspelt "nmae" is reported as unexpected rather than
  // as a missing "name".
  only_members(o, {"id", "name", "description"}, where);
  return ResearchDirection{
      .id = required_text(o, "id", where),
      .name = required_localized(o, "name", where),
      .description = required_localized(o, "description", where),
  };
}

Tool tool_from(const Value& v, const std::string& where) {
  const Object& o = as_object(v, where);
  only_members(o, {"name", "url", "description"}, where);
  return Tool{
      .name = required_text(o, "name", where),
      .url = optional_text(o, "url", where, ""),
      .description = optional_text(o, "description", where, ""),
  };
}

DataSource data_source_from(const Value& v, const std::string& where) {
  const Object& o = as_object(v, where);
  only_members(o, {"name", "url", "access", "description"}, where);
  // The fallbacks repeat the defaults of DataSource in base.h, because a field given an
  // initializer no longer takes its own default; change both together.
  return DataSource{
      .name = required_text(o, "name", where),
      .url = optional_text(o, "url", where, ""),
      .access = optional_text(o, "access", where, "open"),
      .description = optional_text(o, "description", where, ""),
  };
}

}  // namespace

DisciplineConfig parse_definition(std::string_view json_text) {
  // Errors of json::parse pass through unchanged. The texts are copied out of document, which ends
  // with this call, so the record does not depend on json_text afterwards.
  const Value document = json::parse(json_text);
  const std::string top;  // members of the document are named by their keys alone
  if (!document.is_object()) fail(top, std::string("expected an object, found ") + json::type_name(document.type()));
  const Object& o = document.as_object();
  only_members(o,
               {"id", "category", "category_name", "name", "emoji", "tagline", "research_directions", "tools",
                "data_sources", "metrics", "engine_skills", "ontology_domains", "methodology_notes"},
               top);

  // The three record arrays are read before the plain members, so a bad tool is reported ahead of
  // a missing "id".
  std::vector<ResearchDirection> directions;
  for_each_element(o, "research_directions", top,
                   [&](const Value& v, const std::string& path) { directions.push_back(direction_from(v, path)); });
  std::vector<Tool> tools;
  for_each_element(o, "tools", top,
                   [&](const Value& v, const std::string& path) { tools.push_back(tool_from(v, path)); });
  std::vector<DataSource> data_sources;
  for_each_element(o, "data_sources", top,
                   [&](const Value& v, const std::string& path) { data_sources.push_back(data_source_from(v, path)); });
  const Value* notes = o.find("methodology_notes");

  // Initializers run in the order written, which must be the declaration order of
  // DisciplineConfig. Its fields are const, so nothing can be filled in afterwards.
  return DisciplineConfig{
      .id = required_text(o, "id", top),
      .category = required_text(o, "category", top),
      .category_name = required_localized(o, "category_name", top),
      .name = required_localized(o, "name", top),
      .emoji = required_text(o, "emoji", top),
      .tagline = required_localized(o, "tagline", top),
      .research_directions = std::move(directions),
      .tools = std::move(tools),
      .data_sources = std::move(data_sources),
      .metrics = text_list(o, "metrics", top),
      .engine_skills = text_list(o, "engine_skills", top),
      .ontology_domains = text_list(o, "ontology_domains", top),
      .methodology_notes =
          notes == nullptr ? std::map<std::string, std::string>{} : text_map(*notes, "methodology_notes"),
  };
}

std::optional<std::string_view> builtin_definition_text(std::string_view name) {
  for (const DefinitionText& d : definition_texts())
    if (d.name == name) return d.text;
  return std::nullopt;
}

// Parses afresh at each call; DisciplineRegistry, whose default source this is, keeps the records
// it loads.
DisciplineConfig builtin_definition(std::string_view name) {
  const std::optional<std::string_view> text = builtin_definition_text(name);
  if (!text) throw DefinitionError("no built-in discipline definition named '" + std::string(name) + "'");
  return parse_definition(*text);
}

}  // namespace kestrova::disciplines
