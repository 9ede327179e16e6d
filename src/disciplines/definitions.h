// The discipline definitions built into the program.
//
// Each definition is a JSON document (definitions/<name>.json in the source
// tree) compiled into the program as text; it is parsed into its record only
// when asked for. The document is one object whose members are the fields of
// DisciplineConfig: "id", "category", "category_name", "name", "emoji" and
// "tagline" are required; "research_directions", "tools", "data_sources",
// "metrics", "engine_skills", "ontology_domains" and "methodology_notes" may
// be left out. A LocalizedText is an object of language code to text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "disciplines/base.h"

namespace kestrova::disciplines {

// A definition could not be found or did not describe a discipline.
class DefinitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON text of the built-in definition with this name, if there is one.
std::optional<std::string_view> builtin_definition_text(std::string_view name);

// The record described by a definition's JSON text. Throws json::Utf8Error or
// json::ParseError for text that is not JSON, and DefinitionError for a
// document that is not a definition (a required member missing, a member of
// the wrong type, a member the record does not have).
DisciplineConfig parse_definition(std::string_view json_text);

// The record of the built-in definition with this name. Throws DefinitionError
// when there is no such definition, or whatever parse_definition throws.
DisciplineConfig builtin_definition(std::string_view name);

}  // namespace kestrova::disciplines
