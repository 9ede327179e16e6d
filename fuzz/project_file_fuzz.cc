// A project file of arbitrary content in the store: the listing, then load,
// save and load again. Every failure must be one that the store documents,
// and a saved project must load back equal.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "common/json_parse.h"
#include "engine/project.h"
#include "fuzz_home.h"

namespace fs = std::filesystem;
namespace json = kestrova::json;
using kestrova::engine::ProjectFileError;
using kestrova::engine::ProjectState;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fs::path projects = kestrova::fuzzing::fuzz_home() / ".kestrova-science" / "projects";
  fs::remove_all(projects);
  fs::create_directories(projects);
  const char* id = "proj-fuzz";
  std::ofstream(projects / (std::string(id) + ".json"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  try {
    auto entries = ProjectState::list_all();
    if (entries.size() > 1) fail("one file listed more than once");
  } catch (const json::Utf8Error&) {
  } catch (const ProjectFileError&) {
  }

  std::optional<ProjectState> project;
  try {
    project = ProjectState::load(id);
  } catch (const json::Utf8Error&) {
    return 0;
  } catch (const json::ParseError&) {
    return 0;
  } catch (const ProjectFileError&) {
    return 0;
  }
  try {
    project->save();
  } catch (const std::invalid_argument&) {
    if (kestrova::engine::is_usable_project_id(project->project_id)) fail("save refused a usable id");
    return 0;
  } catch (const fs::filesystem_error&) {
    return 0;  // an id the file system cannot take as a name (too long, say)
  }
  ProjectState again = ProjectState::load(project->project_id);
  if (!(again == *project)) fail("a saved project loads back different");
  auto listed = ProjectState::list_all();
  bool found = false;
  for (const auto& e : listed) found = found || e.project_id == project->project_id;
  if (!found) fail("a saved project is missing from the listing");
  return 0;
}
