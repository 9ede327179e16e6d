/*
 * Reads iterations of uncertain shape and turns their values into text. A lookup in something that
 * is not an object gives nullptr, stage_member finds its stage through member, and display_text
 * takes nullptr as empty text, so the lookups can feed it unchecked.
 */
#include "desktop/console/iterations.h"

#include "common/json_write.h"

namespace kestrova::desktop::console {

const json::Array& iterations_of(const engine::ProjectState& project) {
  // Static because a reference to it is returned and must outlive the call.
  static const json::Array kNone;
  return project.iterations.is_array() ? project.iterations.as_array() : kNone;
}

const json::Value* member(const json::Value& iteration, std::string_view key) {
  return iteration.is_object() ? iteration.as_object().find(key) : nullptr;
}

const json::Value* stage_member(const json::Value& iteration, std::string_view stage, std::string_view key) {
  const json::Value* s = member(iteration, stage);
  return s && s->is_object() ? s->as_object().find(key) : nullptr;
}

std::string display_text(const json::Value* value) {
  if (!value) return {};
  if (value->is_string()) return value->as_string();
  if (value->is_array()) {
    std::string out;
    for (const json::Value& item : value->as_array()) {
      if (!out.empty()) out += '\n';
      out += "• " + json::text_of(item);
    }
    return out;
  }
  return json::text_of(*value);
}

std::string index_text(const json::Value& iteration) {
  const json::Value* index = member(iteration, "index");
  if (!index) return "#?";
  return "#" + json::text_of(*index);
}

}  // namespace kestrova::desktop::console
