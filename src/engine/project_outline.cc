/*
 * Reduces a project's iterations to short rows, either from json values already in memory or
 * straight from the fast parser's elements. load_outline and read_iterations share the first
 * steps: read the file into a padded buffer, parse it, then convert to json values just the parts
 * they hand back. The parser owns what the elements refer to, so it has to outlive their use.
 * loop_status_of later runs the engine on the outline's head and latest iteration, without reading
 * the file again.
 */
#include "engine/project_outline.h"

#include <simdjson.h>

#include <stdexcept>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/project_fields.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

// The first line of a text, cut to kOutlineTextBytes at a character boundary.
std::string one_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  bool cut = end != std::string_view::npos;
  std::string_view line = text.substr(0, end);
  if (line.size() > kOutlineTextBytes) {
    // line[at] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // moves back, so a two-byte character in bytes 159 and 160 is left out whole and 159 bytes
    // remain. The "…" comes on top of the limit.
    std::size_t at = kOutlineTextBytes;
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
    line = line.substr(0, at);
    cut = true;
  }
  std::string out(line);
  if (cut) out += "…";
  return out;
}

// What decides has_results, from the induction's four members.
bool results_in(std::optional<std::string_view> summary, std::optional<std::string_view> status,
                std::optional<double> confidence, bool patterns) {
  // One sign is enough, and a missing value is never one. An empty summary counts as none, but a
  // status text other than "inconclusive" counts even when it is empty.
  if (summary && !summary->empty() && *summary != kPendingResults) return true;
  if (status && *status != "inconclusive") return true;
  return (confidence && *confidence != 0) || patterns;
}

// The outline of a parsed iteration (the fast parser's form).
IterationOutline outline_of_element(Element e) {
  // Has to give the same row as outline_of does for the same iteration, so a change to one belongs
  // in the other too. It walks the members once instead of looking each one up.
  IterationOutline o;
  simdjson::dom::object it;
  // The parser's get returns an error code, so a true condition here and below means that the
  // value is not of the type asked for.
  if (e.get_object().get(it)) {
    o.object = false;
    o.index_text = "#?";
    return o;
  }
  // These views point into the parser's own storage. The status is copied into the row at the end,
  // and the summary is needed just for has_results.
  std::optional<std::string_view> summary, status;
  std::optional<double> confidence;
  bool patterns = false;
  bool induction = false;
  Element index_value;
  bool has_index = false;
  for (simdjson::dom::key_value_pair field : it) {
    const std::string_view k = field.key;
    const Element v = field.value;
    if (k == "index") {
      index_value = v;
      has_index = true;
    } else if (k == "timestamp") {
      std::string_view t;
      o.timestamp = v.get_string().get(t) ? std::string() : std::string(t);
    } else if (k == "decision") {
      std::string_view d;
      o.decision = v.get_string().get(d) ? std::string() : std::string(d);
    } else if (k == "abduction") {
      // Cleared first, so that when the member occurs twice the later one replaces the earlier,
      // even if the later one is no object.
      o.hypothesis.clear();
      simdjson::dom::object ab;
      if (v.get_object().get(ab)) continue;
      for (simdjson::dom::key_value_pair m : ab) {
        if (m.key != "selected_hypothesis") continue;
        std::string_view h;
        // A hypothesis that is not text is shown as the text of its value, cut in the same way.
        o.hypothesis = m.value.get_string().get(h) ? one_line(json::text_of(json::from_element(m.value))) : one_line(h);
      }
    } else if (k == "induction") {
      // All four values are reset together, so that a repeated "induction" does not mix its
      // members with those of the earlier one.
      summary = status = std::nullopt;
      confidence = std::nullopt;
      patterns = false;
      simdjson::dom::object in;
      induction = !v.get_object().get(in);
      if (!induction) continue;
      for (simdjson::dom::key_value_pair m : in) {
        std::string_view text;
        if (m.key == "results_summary") {
          summary = m.value.get_string().get(text) ? std::optional<std::string_view>() : text;
        } else if (m.key == "hypothesis_status") {
          status = m.value.get_string().get(text) ? std::optional<std::string_view>() : text;
        } else if (m.key == "confidence") {
          double number = 0;
          confidence =
              m.value.is_number() && !m.value.get_double().get(number) ? std::optional<double>(number) : std::nullopt;
        } else if (m.key == "learned_patterns") {
          simdjson::dom::array list;
          patterns = !m.value.get_array().get(list) && list.size() > 0;
        }
      }
    }
  }
  if (has_index) {
    std::int64_t n = 0;
    // A fraction, a text or a number too large for a signed 64-bit integer leaves index empty, but
    // index_text still shows it: the text "a" gives "#a".
    if (index_value.type() == Type::INT64 && !index_value.get_int64().get(n)) o.index = n;
    o.index_text = "#" + (o.index ? std::to_string(*o.index) : json::text_of(json::from_element(index_value)));
  } else {
    o.index_text = "#?";
  }
  o.status = status ? std::string(*status) : std::string();
  o.confidence = confidence;
  o.has_results = induction && results_in(summary, status, confidence, patterns);
  return o;
}

// Gives null both for a missing key and for a value that is no object, so callers need no type
// check of their own before a lookup.
const json::Value* find(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

// The project's file, read into a buffer with the room the fast parser needs
// after the text.
std::string read_padded(std::string_view project_id) {
  if (!ProjectState::exists(project_id)) (void)ProjectState::load(project_id);  // says why, in load's words
  const fs::path file = _projects_dir() / (std::string(project_id) + ".json");
  std::string text;
  // The size is a hint that spares reallocations while the pieces are appended; an unknown size
  // counts as 0.
  text.reserve(static_cast<std::size_t>(platform::env().file_size(file).value_or(0)) + simdjson::SIMDJSON_PADDING);
  platform::env().read_file_pieces(file, std::size_t{1} << 20, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  // The file may have grown since its size was asked, or the size was unknown, so the room is
  // checked again against what was really read.
  if (text.capacity() < text.size() + simdjson::SIMDJSON_PADDING)
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  // The padding is spare capacity beyond the string's end, not part of its text. Callers must hand
  // this same string to the parser, as a copy need not keep the room.
  return text;
}

// The file's top-level object; a file the fast parser refuses is loaded the
// usual way, which throws what load() throws for it.
simdjson::dom::object parse_project(simdjson::dom::parser& parser, const std::string& text,
                                    std::string_view project_id) {
  Element root;
  simdjson::dom::object obj;
  // The false tells the parser not to copy the text to make room, which is why the buffer must
  // come from read_padded. A root that is no object is refused here as well.
  if (parser.parse(text.data(), text.size(), false).get(root) || root.get_object().get(obj)) {
    (void)ProjectState::load(project_id);
    // Reached when load() accepts a file that the fast parser refused.
    throw std::runtime_error(i18n::fill(i18n::tr("the project file {0}.json cannot be read"), {project_id}));
  }
  return obj;
}

}  // namespace

bool has_results(const json::Value& iteration) {
  const json::Value* induction = find(iteration, "induction");
  if (!induction || !induction->is_object()) return false;
  // A member of the wrong type is treated as absent. The views refer to strings inside the
  // iteration, which outlives the call.
  auto text = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::Value* v = find(*induction, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
  };
  const json::Value* c = find(*induction, "confidence");
  const json::Value* p = find(*induction, "learned_patterns");
  return results_in(text("results_summary"), text("hypothesis_status"),
                    c && c->is_number() ? std::optional<double>(c->as_real()) : std::nullopt,
                    p && p->is_array() && !p->as_array().empty());
}

IterationOutline outline_of(const json::Value& iteration) {
  IterationOutline o;
  if (!iteration.is_object()) {
    o.object = false;
    o.index_text = "#?";
    return o;
  }
  if (const json::Value* index = find(iteration, "index")) {
    if (index->is_int()) o.index = index->as_int();
    o.index_text = "#" + json::text_of(*index);
  } else {
    o.index_text = "#?";
  }
  const auto text = [](const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); };
  o.timestamp = text(find(iteration, "timestamp"));
  o.decision = text(find(iteration, "decision"));
  if (const json::Value* ab = find(iteration, "abduction")) {
    if (const json::Value* h = find(*ab, "selected_hypothesis"))
      o.hypothesis = one_line(h->is_string() ? h->as_string() : json::text_of(*h));
  }
  if (const json::Value* in = find(iteration, "induction")) {
    o.status = text(find(*in, "hypothesis_status"));
    const json::Value* c = find(*in, "confidence");
    if (c && c->is_number()) o.confidence = c->as_real();
  }
  o.has_results = has_results(iteration);
  return o;
}

ProjectOutline outline_of(const ProjectState& project) {
  // The head is built member by member with an empty array in place of the iterations, because
  // copying the project whole would copy each iteration too.
  ProjectOutline out{ProjectState(project.project_id, project.discipline, project.direction, project.title,
                                  project.locale, project.phase, project.tasks, project.artifacts, project.created_at,
                                  project.updated_at, project.research_mode, project.loop_config, json::Array{}),
                     project.iterations.is_array(),
                     {},
                     nullptr};
  if (!project.iterations.is_array()) {
    // A value that is no array is kept as it is, so that the head still shows what the project
    // holds.
    out.head.iterations = project.iterations;
    return out;
  }
  const json::Array& its = project.iterations.as_array();
  out.iterations.reserve(its.size());
  for (const json::Value& it : its) out.iterations.push_back(outline_of(it));
  if (!its.empty()) out.last = its.back();
  return out;
}

ProjectOutline load_outline(std::string_view project_id) {
  const std::string text = read_padded(project_id);
  // Owns the parsed document: obj and the elements taken from it are valid while this parser lives
  // and parses nothing else.
  simdjson::dom::parser parser;
  const simdjson::dom::object obj = parse_project(parser, text, project_id);
  json::Object doc;
  std::optional<Element> iterations;
  for (simdjson::dom::key_value_pair field : obj) {
    if (field.key == "iterations") {
      // Set aside unconverted, since building these values is the cost to avoid. The empty array
      // stands in for them in the document that the fields are read from.
      iterations = field.value;
      doc.set("iterations", json::Array{});
    } else {
      doc.set(std::string(field.key), json::from_element(field.value));
    }
  }
  const json::Value whole(std::move(doc));
  const fs::path file = _projects_dir() / (std::string(project_id) + ".json");
  FieldReader in(whole, file);
  // The members and defaults have to match those of ProjectState::load, as the head promises what
  // load() reads.
  ProjectOutline out{
      ProjectState(in.required_text("project_id"), in.required_text("discipline"), in.required_text("direction"),
                   in.required_text("title"), in.text("locale", "en"), in.integer("phase", 0), in.text_map("tasks"),
                   in.text_map("artifacts"), in.timestamp("created_at"), in.timestamp("updated_at"),
                   in.text("research_mode", "linear"), in.raw("loop_config", nullptr), json::Array{}),
      true,
      {},
      nullptr};
  // Without the member the outline is that of an empty list: iterations_array stays true and last
  // stays null.
  if (!iterations) return out;
  simdjson::dom::array its;
  if (iterations->get_array().get(its)) {
    out.iterations_array = false;
    out.head.iterations = json::from_element(*iterations);
    return out;
  }
  out.iterations.reserve(its.size());
  // An element is a small handle, so noting each one in turn is cheap, and a single iteration is
  // converted whole after the loop.
  Element last;
  for (Element it : its) {
    out.iterations.push_back(outline_of_element(it));
    last = it;
  }
  if (!out.iterations.empty()) out.last = json::from_element(last);
  return out;
}

std::vector<json::Value> read_iterations(std::string_view project_id, const std::vector<std::size_t>& positions) {
  const std::string text = read_padded(project_id);
  simdjson::dom::parser parser;
  const simdjson::dom::object obj = parse_project(parser, text, project_id);
  // Starts as one null per position, so a missing or non-array "iterations" and a position past
  // the end need no handling of their own.
  std::vector<json::Value> out(positions.size());
  Element iterations;
  if (obj["iterations"].get(iterations)) return out;
  simdjson::dom::array its;
  if (iterations.get_array().get(its)) return out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Element it;
    // The parser finds an element by walking from the start of the array, so the cost grows with
    // each position asked for; this suits a few positions, not a whole project.
    if (!its.at(positions[i]).get(it)) out[i] = json::from_element(it);
  }
  return out;
}

json::Object loop_status_of(const ProjectOutline& outline) {
  // The engine's own status, of the head with the latest iteration alone;
  // the count is the outline's.
  ProjectState p = outline.head;
  // When the stored value is no array, the head already carries it, and the engine gets it
  // unchanged.
  if (outline.iterations_array) {
    json::Array its;
    if (!outline.iterations.empty()) its.push_back(outline.last);
    p.iterations = std::move(its);
  }
  json::Object status = LoopEngine{}.loop_status(p);
  // With 5000 iterations stored, the engine sees one and the count is then set to 5000. This holds
  // while the rest of the status depends on no iteration but the latest; a status that looks
  // further back would need more of them passed in above.
  if (outline.iterations_array) status.set("iteration", static_cast<long long>(outline.iterations.size()));
  return status;
}

}  // namespace kestrova::engine
