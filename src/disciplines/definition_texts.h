// The JSON texts of the built-in discipline definitions, compiled into the
// program from definitions/<name>.json by the build.
#pragma once

#include <span>
#include <string_view>

namespace kestrova::disciplines {

struct DefinitionText {
  std::string_view name;  // the file name without ".json"
  std::string_view text;  // the file's bytes
};

// Every built-in definition text, ordered by name.
std::span<const DefinitionText> definition_texts();

}  // namespace kestrova::disciplines
