#include "engine/project_overview.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <string_view>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

bool dom_string(simdjson::dom::element e, std::string_view& out) { return !e.get_string().get(out); }

// Fills o with the overview of one parsed file; false when list_all would
// skip the file. Throws std::runtime_error for a top level that is not an
// object.
bool overview_of(simdjson::dom::element root, OverviewView& o) {
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) throw std::runtime_error(i18n::tr("the file's top level is not a JSON object"));
  bool has_id = false, has_title = false, has_discipline = false;
  // A key given twice counts with its last value, as when the store reads it.
  for (auto field : obj) {
    const std::string_view k = field.key;
    const simdjson::dom::element v = field.value;
    if (k == "project_id") {
      if (!dom_string(v, o.project_id)) return false;
      has_id = true;
    } else if (k == "title") {
      if (!dom_string(v, o.title)) return false;
      has_title = true;
    } else if (k == "discipline") {
      if (!dom_string(v, o.discipline)) return false;
      has_discipline = true;
    } else if (k == "phase") {
      if (v.type() != simdjson::dom::element_type::INT64) return false;
      o.phase = v.get_int64().value();
    } else if (k == "updated_at") {
      o.updated_at = {};
      if (!v.is_null() && !dom_string(v, o.updated_at)) return false;
    } else if (k == "direction") {
      if (!dom_string(v, o.direction)) o.direction = {};
    } else if (k == "created_at") {
      if (!dom_string(v, o.created_at)) o.created_at = {};
    } else if (k == "research_mode") {
      if (!dom_string(v, o.research_mode)) o.research_mode = {};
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
  return has_id && has_title && has_discipline;
}

}  // namespace

UnreadableProject unusable_project(std::string_view file, std::string_view project_id) {
  UnreadableProject u(std::string(file),
                      i18n::fill(i18n::tr("its project id {0} cannot name a project: {1}"),
                                 {json::quote(project_id), project_id_fault_text(project_id_fault(project_id))}));
  u.id_fault = project_id_fault(project_id);
  u.project_id = std::string(project_id);
  return u;
}

namespace {

// Parses one project file's text (followed by simdjson's padding) and calls
// each with its overview when it lists; a file that cannot be read goes into
// unreadable. Returns whether each was called.
bool overview_of_text(simdjson::dom::parser& parser, std::string_view name, const char* text, std::size_t len,
                      const std::function<void(const OverviewView&)>& each,
                      std::vector<UnreadableProject>& unreadable) {
  OverviewView view;
  view.file = name;
  bool listed = false;
  try {
    const bool bom = len >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF";
    simdjson::dom::element root;
    if (bom || parser.parse(text, len, false).get(root)) {
      if (!simdjson::validate_utf8(text, len)) throw std::runtime_error(i18n::tr("the file is not valid UTF-8"));
      // Not JSON (a file cut short, most often): the reader's own
      // account of where it stops.
      json::parse(std::string_view(text, len));
      throw std::runtime_error(i18n::tr("the file is not JSON"));
    }
    listed = overview_of(root, view);
  } catch (const std::exception& e) {
    unreadable.emplace_back(std::string(name), e.what());
  }
  if (listed && !is_usable_project_id(view.project_id)) {
    unreadable.push_back(unusable_project(name, view.project_id));
    listed = false;
  }
  // The view points into the text and the parser's document, both untouched
  // until the call returns.
  if (listed) each(view);
  return listed;
}

void allocate(simdjson::dom::parser& parser) {
  // As deep as the store writes, so that no saved project drops out of the page.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, json::kParserMaxDepth)) throw std::bad_alloc();
}

}  // namespace

// One pass: each file is opened, its modification time taken from the open
// file, read and parsed; the order is worked out at the end. No separate look
// at each entry before it is read, so the listing costs what reading and
// parsing the files costs, and little more.
std::vector<std::size_t> scan_overviews(const std::function<void(const OverviewView&)>& each,
                                        std::vector<UnreadableProject>& unreadable) {
  const fs::path dir = _projects_dir();
  std::vector<std::int64_t> mtimes;
  simdjson::dom::parser parser;
  allocate(parser);
  std::string buf;
  platform::env().read_files(
      dir, ".json", simdjson::SIMDJSON_PADDING, buf,
      [&](const platform::ListedFile& file) {
        if (overview_of_text(parser, file.name, file.content.data(), file.content.size(), each, unreadable))
          mtimes.push_back(file.modified_ns);
      },
      [&](std::string_view name, const fs::filesystem_error& e) {
        unreadable.emplace_back(std::string(name), e.what());
      });
  std::vector<std::size_t> order(mtimes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return mtimes[a] > mtimes[b]; });
  return order;
}

bool read_overview(std::string_view file_name, const std::function<void(const OverviewView&)>& each,
                   std::vector<UnreadableProject>& unreadable) {
  std::string text;
  try {
    text = platform::env().read_file(_projects_dir() / std::string(file_name));
  } catch (const fs::filesystem_error& e) {
    unreadable.emplace_back(std::string(file_name), e.what());
    return false;
  }
  const std::size_t len = text.size();
  text.resize(len + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  allocate(parser);
  return overview_of_text(parser, file_name, text.data(), len, each, unreadable);
}

ProjectOverviews list_overviews() {
  ProjectOverviews out;
  std::vector<ProjectOverview> found;
  const std::vector<std::size_t> order = scan_overviews(
      [&](const OverviewView& v) {
        found.push_back(ProjectOverview{std::string(v.project_id), std::string(v.title), std::string(v.discipline),
                                        std::string(v.direction), v.phase, v.task_count, v.complete_count,
                                        v.iteration_count, std::string(v.research_mode), std::string(v.updated_at),
                                        std::string(v.created_at)});
      },
      out.unreadable);
  out.projects.reserve(order.size());
  for (std::size_t i : order) out.projects.push_back(std::move(found[i]));
  return out;
}

}  // namespace kestrova::engine
