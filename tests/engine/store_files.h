// Helpers for tests that look at project files in a temporary HOME.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "common/json_parse.h"
#include "support/temp_home.h"

namespace kestrova::engine::testing {

namespace fs = std::filesystem;
using kestrova::testing::read_text;
using kestrova::testing::TempHome;
using kestrova::testing::TempHomeTest;
using kestrova::testing::write_text;

inline fs::path projects_dir() { return files::data_dir() / "projects"; }

inline fs::path project_file(const std::string& name) { return projects_dir() / (name + ".json"); }

// The parsed content of a project file.
inline json::Object file_object(const std::string& name) {
  return json::parse(read_text(project_file(name))).as_object();
}

inline std::vector<std::string> keys_of(const json::Object& o) {
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  return keys;
}

// Number of entries directly inside dir.
inline int entry_count(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Whether s has the form of a utc_timestamp.
inline bool is_timestamp(const std::string& s) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");
  return std::regex_match(s, form);
}

}  // namespace kestrova::engine::testing
