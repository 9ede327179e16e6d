// Reading the typed keys of a parsed project file, and rendering a project as
// the file's text (internal to the store).
//
// Every reading failure is a ProjectFileError that names the file and the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "engine/project.h"
#include "engine/text_map.h"

namespace kestrova::engine {

[[noreturn]] void throw_not_an_object(const std::filesystem::path& file, std::string_view found);
[[noreturn]] void throw_missing_key(const std::filesystem::path& file, std::string_view key);
[[noreturn]] void throw_wrong_type(const std::filesystem::path& file, std::string_view key, std::string_view expected,
                                   std::string_view found);

class FieldReader {
 public:
  // Throws when doc is not an object.
  FieldReader(const json::Value& doc, const std::filesystem::path& file);

  // A text that must be present.
  std::string required_text(std::string_view key) const;
  // A text, or fallback when the key is missing.
  std::string text(std::string_view key, std::string_view fallback) const;
  // An integer, or fallback when the key is missing.
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  // A text or null; "" when missing or null.
  std::string timestamp(std::string_view key) const;
  // An object of texts; empty when missing.
  TextMap text_map(std::string_view key) const;
  // Whatever stands under the key, or fallback when it is missing.
  json::Value raw(std::string_view key, json::Value fallback) const;

 private:
  const json::Object* obj_;
  const std::filesystem::path& file_;
};

// Appends the project file's text for p: the thirteen keys in file order in
// the indented JSON form, the same bytes as json::dump(p.to_dict(),
// json::Style::Indented) without building that object. Throws
// json::DepthError when loop_config or iterations nest too deep to be read
// back.
void append_project_text(std::string& out, const ProjectState& p);

}  // namespace kestrova::engine
