// ProjectState::read_summary: the four members that name a project, read
// without building the project's values.
//
// The file goes through a small scanner in pieces of one buffer: it follows
// the nesting and the strings of the text and keeps the raw text of the
// wanted members of the top-level object. Anything it does not expect sends
// the reader to load(), which reads the file whole and says what is wrong in
// its own words.
#include <array>
#include <cstring>

#include "common/json_parse.h"
#include "engine/project.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace {

constexpr std::array<std::string_view, 4> kWanted = {"project_id", "discipline", "direction", "title"};
constexpr std::size_t kPiece = std::size_t{64} * 1024;

class TopLevelTexts {
 public:
  // Feeds the next piece of the text; false once the text is seen to be no
  // object of plain members.
  bool feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && ok_;) {
      if (in_string_) {
        i = string_part(piece, i);
        continue;
      }
      structural(piece[i]);
      ++i;
    }
    return ok_;
  }

  // The raw texts of the wanted members (between their quotes, escapes as
  // written), when the text was one object holding each of them as a text.
  std::optional<std::array<std::string, 4>> texts() const {
    if (!ok_ || !closed_) return std::nullopt;
    for (const Found& f : found_)
      if (f != Found::Text) return std::nullopt;
    return raw_;
  }

 private:
  enum class Phase { Key, Colon, Value, Comma };
  enum class Found { No, Text, Other };

  // Inside a string: up to its end, or the end of the piece.
  std::size_t string_part(std::string_view piece, std::size_t i) {
    if (escape_) {
      capture(piece.substr(i, 1));
      escape_ = false;
      return i + 1;
    }
    const std::size_t stop = piece.find_first_of("\"\\", i);
    const std::size_t end = stop == std::string_view::npos ? piece.size() : stop;
    capture(piece.substr(i, end - i));
    if (stop == std::string_view::npos) return end;
    if (piece[stop] == '\\') {
      capture(piece.substr(stop, 1));
      escape_ = true;
      return stop + 1;
    }
    in_string_ = false;
    string_ended();
    return stop + 1;
  }

  void capture(std::string_view s) {
    if (capturing_) capturing_->append(s);
  }

  void string_ended() {
    if (depth_ != 1) return;
    if (phase_ == Phase::Key) {
      wanted_ = -1;
      for (std::size_t k = 0; k < kWanted.size(); ++k)
        if (key_ == kWanted[k]) wanted_ = static_cast<int>(k);
      phase_ = Phase::Colon;
    } else if (phase_ == Phase::Value) {
      phase_ = Phase::Comma;
    }
    capturing_ = nullptr;
  }

  // A value of the top-level object starts with c.
  void value_starts(char c) {
    if (wanted_ < 0) return;
    const auto k = static_cast<std::size_t>(wanted_);
    if (c == '"') {
      raw_[k].clear();
      capturing_ = &raw_[k];
      found_[k] = Found::Text;
    } else {
      found_[k] = Found::Other;
    }
  }

  void structural(char c) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') return;
    if (closed_) {
      ok_ = false;
      return;
    }
    if (depth_ == 0) {
      if (c != '{') ok_ = false;
      depth_ = 1;
      phase_ = Phase::Key;
      return;
    }
    if (depth_ == 1) {
      switch (phase_) {
        case Phase::Key:
          if (c == '"') {
            key_.clear();
            capturing_ = &key_;
            in_string_ = true;
          } else if (c != '}') {
            ok_ = false;
          } else {
            closed_ = true;
          }
          return;
        case Phase::Colon:
          if (c != ':') ok_ = false;
          phase_ = Phase::Value;
          started_ = false;
          return;
        case Phase::Value:
          if (!started_) {
            started_ = true;
            value_starts(c);
          }
          if (c == ',' || c == '}') {
            // A scalar ends here.
            phase_ = c == ',' ? Phase::Key : phase_;
            closed_ = c == '}';
            return;
          }
          break;
        case Phase::Comma:
          if (c == ',') {
            phase_ = Phase::Key;
          } else if (c == '}') {
            closed_ = true;
          } else {
            ok_ = false;
          }
          return;
      }
    }
    switch (c) {
      case '"':
        in_string_ = true;
        return;
      case '{':
      case '[':
        ++depth_;
        return;
      case '}':
      case ']':
        if (--depth_ == 1) phase_ = Phase::Comma;
        return;
      default:
        return;
    }
  }

  bool ok_ = true;
  bool closed_ = false;
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool started_ = false;
  Phase phase_ = Phase::Key;
  std::string key_;
  int wanted_ = -1;
  std::string* capturing_ = nullptr;
  std::array<std::string, 4> raw_;
  std::array<Found, 4> found_{Found::No, Found::No, Found::No, Found::No};
};

// The text of a raw JSON string's inside, or none when it does not read.
std::optional<std::string> decoded(const std::string& raw) {
  try {
    json::Value v = json::parse("\"" + raw + "\"");
    return std::move(v.as_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ProjectSummary ProjectState::read_summary(std::string_view project_id) {
  if (exists(project_id)) {
    TopLevelTexts scan;
    const std::filesystem::path file = _projects_dir() / (std::string(project_id) + ".json");
    platform::env().read_file_pieces(file, kPiece, [&](std::string_view piece) { return scan.feed(piece); });
    if (const auto texts = scan.texts()) {
      std::array<std::optional<std::string>, 4> values;
      bool all = true;
      for (std::size_t k = 0; k < values.size(); ++k) all = (values[k] = decoded((*texts)[k])) && all;
      if (all)
        return ProjectSummary{std::move(*values[0]), std::move(*values[1]), std::move(*values[2]),
                              std::move(*values[3])};
    }
  }
  // load() refuses what is wrong, in its words; a file it reads after all
  // (changed meanwhile) gives its summary.
  ProjectState p = load(project_id);
  return ProjectSummary{std::move(p.project_id), std::move(p.discipline), std::move(p.direction), std::move(p.title)};
}

}  // namespace kestrova::engine
