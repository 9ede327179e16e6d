// Reading a project's stored iterations for display, whatever their shape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/project.h"

namespace kestrova::desktop::console {

// The stored iterations, oldest first; empty when they are not an array.
const json::Array& iterations_of(const engine::ProjectState& project);

// A member of an iteration object's stage ("abduction", "deduction",
// "induction"), or nullptr when the stage or the member is missing.
const json::Value* stage_member(const json::Value& iteration, std::string_view stage, std::string_view key);
// A top-level member of an iteration object, or nullptr.
const json::Value* member(const json::Value& iteration, std::string_view key);

// A stored value as text: a text as it is, a list as one "• item" per line,
// anything else in its JSON form; "" for a missing value.
std::string display_text(const json::Value* value);

// The fields of an iteration's three stages, in the order and with the
// labels the pages show them (the catalogue's texts: translate them where
// shown).
struct FieldLabel {
  const char* key;
  const char* label;
};
struct StageFields {
  const char* key;
  const char* label;
  std::vector<FieldLabel> fields;
};
const std::vector<StageFields>& stage_fields();

// A stored field's value as a page shows it: display_text, but a hypothesis
// status or a decision by its name (labels.h).
std::string field_text(std::string_view key, const json::Value* value);

// "#3" for an iteration's index, "#?" when it has none.
std::string index_text(const json::Value& iteration);

}  // namespace kestrova::desktop::console
