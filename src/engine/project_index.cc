// list_all: the index of every project file, newest first.
//
// The Env reads each "*.json" regular file with one open into a reused padded
// buffer, in directory order, with its modification time; the listing walks
// the top-level object of a simdjson DOM built by one reused parser. It never
// builds a json::Value tree, since only five members of each file are wanted,
// and orders the entries by the times at the end, so no file is looked up by
// name twice.

#include <simdjson.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/json_parse.h"
#include "engine/project.h"
#include "engine/project_fields.h"
#include "engine/project_overview.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

struct Listed {
  IndexEntry entry;
  std::int64_t modified_ns;
};

bool newer(const Listed& a, const Listed& b) { return a.modified_ns > b.modified_ns; }

const char* dom_type_name(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE:
      return "null";
    case T::BOOL:
      return "boolean";
    case T::INT64:
    case T::UINT64:
      return "integer";
    case T::DOUBLE:
      return "real number";
    case T::STRING:
      return "string";
    case T::ARRAY:
      return "array";
    case T::OBJECT:
      return "object";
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

// The listing of list_all; with unreadable, a file that would end it, and one
// whose text is not JSON, goes there with its failure instead.
std::vector<IndexEntry> list_entries(std::vector<UnreadableProject>* unreadable) {
  const fs::path dir = _projects_dir();
  std::vector<Listed> listed;
  simdjson::dom::parser parser;
  // As deep as the store writes, so that no saved project drops out of the list.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, json::kParserMaxDepth)) throw std::bad_alloc();
  std::string buf;
  platform::env().read_files(
      dir, ".json", simdjson::SIMDJSON_PADDING, buf,
      [&](const platform::ListedFile& file) {
        if (listed.empty()) listed.reserve(file.matched);
        const char* text = file.content.data();
        const std::size_t len = file.content.size();
        // Invalid UTF-8 ends the listing while text that is not JSON is skipped.
        // A successful parse has checked the whole text as UTF-8 already, so the
        // separate check runs only for a BOM (which makes the text not JSON) and
        // for a failed parse.
        const bool bom = file.content.starts_with("\xEF\xBB\xBF");
        simdjson::dom::element root;
        simdjson::dom::object obj;
        try {
          if (bom || parser.parse(text, len, false).get(root)) {
            if (!simdjson::validate_utf8(text, len))
              throw json::Utf8Error(
                  i18n::fill(i18n::tr("Project file {0} is not valid UTF-8"), {(dir / file.name).string()}));
            if (!unreadable) return;
            json::parse(std::string_view(text, len));  // the reader's account of where the text stops
            throw json::ParseError(i18n::tr("the file is not JSON"));
          }
          if (root.get_object().get(obj)) throw_not_an_object(dir / file.name, dom_type_name(root));
        } catch (const std::exception& e) {
          if (!unreadable) throw;
          unreadable->emplace_back(std::string(file.name), e.what());
          return;
        }

        // A key given twice counts with its last value.
        simdjson::dom::element id, title, discipline, phase, updated_at;
        bool has_id = false, has_title = false, has_discipline = false, has_phase = false, has_updated = false;
        for (auto field : obj) {
          std::string_view k = field.key;
          if (k == "project_id")
            id = field.value, has_id = true;
          else if (k == "title")
            title = field.value, has_title = true;
          else if (k == "discipline")
            discipline = field.value, has_discipline = true;
          else if (k == "phase")
            phase = field.value, has_phase = true;
          else if (k == "updated_at")
            updated_at = field.value, has_updated = true;
        }
        if (!has_id || !has_title || !has_discipline) return;

        // A summary value of another JSON type than the store writes makes the
        // file unusable as a project (load refuses it too): it is passed over like
        // one without the keys, so one hand-edited file cannot hide every project.
        IndexEntry entry;
        if (!dom_string(id, entry.project_id) || !dom_string(title, entry.title) ||
            !dom_string(discipline, entry.discipline))
          return;
        if (has_phase) {
          if (phase.type() != simdjson::dom::element_type::INT64) return;
          entry.phase = phase.get_int64().value();
        }
        if (has_updated && !updated_at.is_null() && !dom_string(updated_at, entry.updated_at)) return;
        if (unreadable && !is_usable_project_id(entry.project_id)) {
          unreadable->push_back(unusable_project(file.name, entry.project_id));
          return;
        }
        listed.push_back(Listed{std::move(entry), file.modified_ns});
      },
      unreadable ? platform::UnreadableEntry([&](std::string_view name, const fs::filesystem_error& e) {
        unreadable->emplace_back(std::string(name), e.what());
      })
                 : platform::UnreadableEntry());

  // Newest first; equal times keep the directory's order.
  std::stable_sort(listed.begin(), listed.end(), newer);
  std::vector<IndexEntry> entries;
  entries.reserve(listed.size());
  for (Listed& l : listed) entries.push_back(std::move(l.entry));
  return entries;
}

}  // namespace

std::vector<IndexEntry> ProjectState::list_all() { return list_entries(nullptr); }

std::vector<IndexEntry> list_index(std::vector<UnreadableProject>& unreadable) { return list_entries(&unreadable); }

}  // namespace kestrova::engine
