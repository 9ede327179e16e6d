// list_all: the index of every project file, newest first.
//
// The listing (engine/project_scan.h) reads each file with one
// open/fstat/read into a reused padded buffer and walks the top-level object
// of a simdjson DOM built by one reused parser; it never builds a json::Value
// tree, since only five members of each file are wanted.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_parse.h"
#include "engine/project.h"
#include "engine/project_fields.h"
#include "engine/project_scan.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

const char* dom_type_name(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE: return "null";
    case T::BOOL: return "boolean";
    case T::INT64: return "integer";
    case T::UINT64:
    case T::DOUBLE: return "real number";
    case T::STRING: return "string";
    case T::ARRAY: return "array";
    case T::OBJECT: return "object";
  }
  return "unknown";
}

// Copies a string summary value into out; false when e is not a string.
bool dom_string(simdjson::dom::element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

}  // namespace

std::vector<IndexEntry> ProjectState::list_all() {
  const fs::path dir = _projects_dir();
  const ProjectFiles listing = ProjectFiles::newest_first(dir);
  if (!listing.readable()) return {};
  const int dir_fd = listing.fd();
  const std::vector<ProjectFiles::File>& files = listing.files();

  std::vector<IndexEntry> entries;
  entries.reserve(files.size());
  simdjson::dom::parser parser;
  std::string buf;
  for (const ProjectFiles::File& c : files) {
    std::optional<std::size_t> read = read_padded(dir_fd, dir, c.name, buf);
    if (!read) continue;
    const std::size_t len = *read;
    const char* text = buf.data();
    // Invalid UTF-8 ends the listing while text that is not JSON is skipped.
    // A successful parse has checked the whole text as UTF-8 already, so the
    // separate check runs only for a BOM (which makes the text not JSON) and
    // for a failed parse.
    const bool bom = len >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF";
    simdjson::dom::element root;
    if (bom || parser.parse(text, len, false).get(root)) {
      if (!simdjson::validate_utf8(text, len))
        throw json::Utf8Error("Project file " + (dir / c.name).string() + " is not valid UTF-8");
      continue;
    }
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) throw_not_an_object(dir / c.name, dom_type_name(root));

    // A key given twice counts with its last value.
    simdjson::dom::element id, title, discipline, phase, updated_at;
    bool has_id = false, has_title = false, has_discipline = false, has_phase = false, has_updated = false;
    for (auto field : obj) {
      std::string_view k = field.key;
      if (k == "project_id") id = field.value, has_id = true;
      else if (k == "title") title = field.value, has_title = true;
      else if (k == "discipline") discipline = field.value, has_discipline = true;
      else if (k == "phase") phase = field.value, has_phase = true;
      else if (k == "updated_at") updated_at = field.value, has_updated = true;
    }
    if (!has_id || !has_title || !has_discipline) continue;

    // A summary value of another JSON type than the store writes makes the
    // file unusable as a project (load refuses it too): it is passed over like
    // one without the keys, so one hand-edited file cannot hide every project.
    IndexEntry entry;
    if (!dom_string(id, entry.project_id) || !dom_string(title, entry.title) ||
        !dom_string(discipline, entry.discipline))
      continue;
    if (has_phase) {
      if (phase.type() != simdjson::dom::element_type::INT64) continue;
      entry.phase = phase.get_int64().value();
    }
    if (has_updated && !updated_at.is_null() && !dom_string(updated_at, entry.updated_at)) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kestrova::engine
