#include "engine/project_append.h"

#include "common/clock.h"
#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project_fields.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// The iterations member of the store's form: the last one, at the top level.
constexpr std::string_view kIterationsKey = "\n  \"iterations\": ";
// How the file and a non-empty iterations array end in the store's form.
constexpr std::string_view kFileEnd = "\n}";
constexpr std::string_view kArrayOpen = "[\n    ";
constexpr std::string_view kArrayClose = "\n  ]";
constexpr std::string_view kEmptyArray = "[]";
// Room kept after the text for the iteration to come, so that appending it
// moves nothing.
constexpr std::size_t kRoom = std::size_t{64} * 1024;

// The array's elements, from the text between its brackets: how many there
// are and where the last one starts. No value when the text is not a
// balanced list of values (strings closed, brackets matched).
struct Elements {
  std::size_t count = 0;
  std::size_t last_at = 0;
};

std::optional<Elements> elements_of(std::string_view inner) {
  Elements out{1, 0};
  int depth = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    switch (inner[i]) {
      case '"': {
        // To the closing quote: one preceded by an even number of backslashes.
        for (;;) {
          const std::size_t q = inner.find('"', i + 1);
          if (q == std::string_view::npos) return std::nullopt;
          std::size_t slashes = 0;
          while (inner[q - 1 - slashes] == '\\') ++slashes;
          i = q;
          if (slashes % 2 == 0) break;
        }
        break;
      }
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth < 0) return std::nullopt;
        break;
      case ',':
        if (depth == 0) {
          ++out.count;
          out.last_at = i + 1;
        }
        break;
      default:
        break;
    }
  }
  if (depth != 0) return std::nullopt;
  return out;
}

// The text that stands before the iterations' value in the store's form of p.
std::string head_text(const ProjectState& p) {
  std::string out;
  append_project_text(out, p);  // ends with the empty iterations array and the closing brace
  out.resize(out.size() - kEmptyArray.size() - kFileEnd.size());
  return out;
}

}  // namespace

std::optional<AppendableProject> AppendableProject::open(std::string_view project_id) {
  if (!ProjectState::exists(project_id)) (void)ProjectState::load(project_id);  // says why, in load's words
  const fs::path file = _projects_dir() / (std::string(project_id) + ".json");

  // One copy of the bytes, into a buffer with room for what is appended.
  std::string text;
  text.reserve(static_cast<std::size_t>(platform::env().file_size(file).value_or(0)) + kRoom);
  platform::env().read_file_pieces(file, kRoom, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  if (!json::is_valid_utf8(text) || !text.ends_with(kFileEnd)) return std::nullopt;
  const std::size_t key = text.rfind(kIterationsKey);
  if (key == std::string::npos) return std::nullopt;
  const std::size_t at = key + kIterationsKey.size();
  const std::string_view iterations = std::string_view(text).substr(at, text.size() - kFileEnd.size() - at);

  // The members before the iterations, read as load() reads them and
  // rendered again: they must give the very text of the file.
  std::optional<ProjectState> head;
  try {
    const json::Value doc = json::parse(text.substr(0, at) + std::string(kEmptyArray) + std::string(kFileEnd));
    FieldReader in(doc, file);
    head.emplace(in.required_text("project_id"), in.required_text("discipline"), in.required_text("direction"),
                 in.required_text("title"), in.text("locale", "en"), in.integer("phase", 0), in.text_map("tasks"),
                 in.text_map("artifacts"), in.timestamp("created_at"), in.timestamp("updated_at"),
                 in.text("research_mode", "linear"), in.raw("loop_config", nullptr), json::Array{});
    if (head_text(*head) != std::string_view(text).substr(0, at)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // load() tells what is wrong
  }

  std::size_t count = 0;
  json::Value last;
  if (iterations != kEmptyArray) {
    if (!iterations.starts_with(kArrayOpen) || !iterations.ends_with(kArrayClose)) return std::nullopt;
    const std::string_view inner = iterations.substr(1, iterations.size() - 1 - kArrayClose.size());
    const std::optional<Elements> elements = elements_of(inner);
    if (!elements) return std::nullopt;
    count = elements->count;
    try {
      last = json::parse(inner.substr(elements->last_at));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return AppendableProject(std::move(*head), std::move(text), at, count, std::move(last));
}

void AppendableProject::append_and_save(const json::Object& iteration) {
  std::string element;
  json::dump_to(element, json::Value(iteration), json::Style::Indented, 2);

  head_.updated_at = utc_timestamp();
  const std::string head = head_text(head_);
  text_.replace(0, iterations_at_, head);
  iterations_at_ = head.size();
  if (count_ == 0) {
    text_.resize(iterations_at_);
    text_.append(kArrayOpen);
  } else {
    text_.resize(text_.size() - kArrayClose.size() - kFileEnd.size());
    text_.append(",\n    ");
  }
  text_.append(element);
  text_.append(kArrayClose);
  text_.append(kFileEnd);
  files::write_file_atomic(_projects_dir() / (head_.project_id + ".json"), text_);
  ++count_;
  last_ = json::Value(iteration);
}

std::optional<StoredHead> StoredHead::open(std::string_view project_id) {
  if (!ProjectState::exists(project_id)) (void)ProjectState::load(project_id);  // says why, in load's words
  const fs::path file = _projects_dir() / (std::string(project_id) + ".json");
  std::string text;
  text.reserve(static_cast<std::size_t>(platform::env().file_size(file).value_or(0)) + 4096);
  platform::env().read_file_pieces(file, kRoom, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  if (!text.ends_with(kFileEnd)) return std::nullopt;
  // Text values hold no raw line break: the key at the start of a line,
  // indented once, is the top level's.
  const std::size_t key = text.rfind(kIterationsKey);
  if (key == std::string::npos) return std::nullopt;
  const std::size_t at = key + kIterationsKey.size();
  const std::string_view head_part = std::string_view(text).substr(0, at);
  if (!json::is_valid_utf8(head_part)) return std::nullopt;
  try {
    const json::Value doc = json::parse(std::string(head_part) + std::string(kEmptyArray) + std::string(kFileEnd));
    FieldReader in(doc, file);
    ProjectState head(in.required_text("project_id"), in.required_text("discipline"), in.required_text("direction"),
                      in.required_text("title"), in.text("locale", "en"), in.integer("phase", 0), in.text_map("tasks"),
                      in.text_map("artifacts"), in.timestamp("created_at"), in.timestamp("updated_at"),
                      in.text("research_mode", "linear"), in.raw("loop_config", nullptr), json::Array{});
    if (head_text(head) != head_part) return std::nullopt;
    return StoredHead(std::move(head), std::move(text), at);
  } catch (const std::exception&) {
    return std::nullopt;  // load() tells what is wrong
  }
}

void StoredHead::save() {
  head_.updated_at = utc_timestamp();
  const std::string head = head_text(head_);
  text_.replace(0, iterations_at_, head);
  iterations_at_ = head.size();
  files::write_file_atomic(_projects_dir() / (head_.project_id + ".json"), text_);
}

}  // namespace kestrova::engine
