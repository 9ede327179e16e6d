#include "engine/project_overview.h"

#include <simdjson.h>

#include <exception>
#include <optional>
#include <string_view>

#include "engine/project.h"
#include "engine/project_scan.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

bool dom_string(simdjson::dom::element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

// The overview of one parsed file; no value when list_all would skip it.
// Throws std::runtime_error for a top level that is not an object.
std::optional<ProjectOverview> overview_of(simdjson::dom::element root) {
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) throw std::runtime_error("the file's top level is not a JSON object");
  ProjectOverview o;
  bool has_id = false, has_title = false, has_discipline = false;
  // A key given twice counts with its last value, as when the store reads it.
  for (auto field : obj) {
    const std::string_view k = field.key;
    const simdjson::dom::element v = field.value;
    if (k == "project_id") {
      if (!dom_string(v, o.project_id)) return std::nullopt;
      has_id = true;
    } else if (k == "title") {
      if (!dom_string(v, o.title)) return std::nullopt;
      has_title = true;
    } else if (k == "discipline") {
      if (!dom_string(v, o.discipline)) return std::nullopt;
      has_discipline = true;
    } else if (k == "phase") {
      if (v.type() != simdjson::dom::element_type::INT64) return std::nullopt;
      o.phase = v.get_int64().value();
    } else if (k == "updated_at") {
      o.updated_at.clear();
      if (!v.is_null() && !dom_string(v, o.updated_at)) return std::nullopt;
    } else if (k == "direction") {
      if (!dom_string(v, o.direction)) o.direction.clear();
    } else if (k == "research_mode") {
      if (!dom_string(v, o.research_mode)) o.research_mode.clear();
    } else if (k == "tasks") {
      o.task_count = o.complete_count = 0;
      simdjson::dom::object tasks;
      if (!v.get_object().get(tasks)) {
        for (auto task : tasks) {
          ++o.task_count;
          std::string_view status;
          if (!task.value.get_string().get(status) && status == "complete") ++o.complete_count;
        }
      }
    } else if (k == "iterations") {
      simdjson::dom::array its;
      o.iteration_count = v.get_array().get(its) ? 0 : its.size();
    }
  }
  if (!has_id || !has_title || !has_discipline) return std::nullopt;
  return o;
}

}  // namespace

ProjectOverviews list_overviews() {
  const fs::path dir = _projects_dir();
  const ProjectFiles listing = ProjectFiles::newest_first(dir);
  ProjectOverviews out;
  if (!listing.readable()) return out;
  out.projects.reserve(listing.files().size());
  simdjson::dom::parser parser;
  std::string buf;
  for (const ProjectFiles::File& f : listing.files()) {
    try {
      const std::optional<std::size_t> len = read_padded(listing.fd(), dir, f.name, buf);
      if (!len) continue;
      const char* text = buf.data();
      const bool bom = *len >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF";
      simdjson::dom::element root;
      if (bom || parser.parse(text, *len, false).get(root)) {
        if (!simdjson::validate_utf8(text, *len)) throw std::runtime_error("the file is not valid UTF-8");
        continue;  // not JSON: skipped, as the store's listing does
      }
      if (std::optional<ProjectOverview> o = overview_of(root)) out.projects.push_back(std::move(*o));
    } catch (const std::exception& e) {
      out.unreadable.push_back(UnreadableProject{f.name, e.what()});
    }
  }
  return out;
}

}  // namespace kestrova::engine
