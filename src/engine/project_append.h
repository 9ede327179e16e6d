// A stored project opened to have an iteration appended, at the cost of one
// save however many iterations it holds.
//
// ProjectState::load builds every stored iteration into values, and save
// renders them all again; for a project of thousands of iterations that is
// many times the cost of writing its bytes. A project file that save() wrote
// needs neither: its text up to the iterations is the rendering of the other
// members, and the iterations come last, so appending one iteration is the
// old text with the new updated_at, and the new iteration rendered and put in
// before the closing bracket. The result is byte for byte what load, append
// and save would write.
//
// open() makes sure of that form: the members before the iterations are read
// into values (with load's checks) and rendered again, and must give the very
// text that stands in the file; the iterations must be one array at the end,
// of balanced text. The earlier iterations are kept as text, as they stand;
// only the last one is read (a placeholder iteration's observation comes from
// it). A file in any other form (written by hand, say) is not opened: the
// caller loads it whole instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "engine/project.h"

namespace kestrova::engine {

class AppendableProject {
 public:
  // Reads the project's file. No value when the file is not in the form
  // described above. Throws ProjectNotFoundError as load() does, file-system
  // failures as load() does.
  static std::optional<AppendableProject> open(std::string_view project_id);

  // Every member but the iterations, as load() gives them; its iterations
  // are an empty array, whatever the file holds.
  const ProjectState& head() const { return head_; }

  // How many iterations the file holds, and the last one (null when none).
  std::size_t iteration_count() const { return count_; }
  const json::Value& last_iteration() const { return last_; }

  // Appends the iteration object, moves updated_at and replaces the file
  // atomically, as save() does. Throws json::DepthError when the object
  // nests too deep (the file is left as it was) and file-system failures,
  // naming the project file.
  void append_and_save(const json::Object& iteration);

 private:
  AppendableProject(ProjectState head, std::string text, std::size_t iterations_at, std::size_t count, json::Value last)
      : head_(std::move(head)),
        text_(std::move(text)),
        iterations_at_(iterations_at),
        count_(count),
        last_(std::move(last)) {}

  ProjectState head_;
  std::string text_;               // the file's text
  std::size_t iterations_at_ = 0;  // where the iterations' value starts in text_
  std::size_t count_ = 0;
  json::Value last_;
};

// A stored project opened to change the members before its iterations (its
// tasks, phase, title, ...), at the cost of copying its bytes however many
// iterations it holds: the other members are read and rendered again, the
// iterations' text is kept as it stands. The file must be in the store's own
// form, as for AppendableProject (its head renders to the very text of the
// file, the iterations come last); the iterations' text is not read.
class StoredHead {
 public:
  // Reads the project's file. No value when the file is not in that form.
  // Throws ProjectNotFoundError as load() does, file-system failures as
  // load() does.
  static std::optional<StoredHead> open(std::string_view project_id);

  // Every member but the iterations, as load() gives them; its iterations
  // are an empty array, whatever the file holds. Change it with the engine's
  // operations, but never save() it: that would write it without its
  // iterations.
  ProjectState& head() { return head_; }
  const ProjectState& head() const { return head_; }

  // Moves updated_at and replaces the file atomically with the changed head
  // and the iterations as they stood: the bytes load, change and save would
  // write. File-system failures propagate, naming the project file.
  void save();

 private:
  StoredHead(ProjectState head, std::string text, std::size_t iterations_at)
      : head_(std::move(head)), text_(std::move(text)), iterations_at_(iterations_at) {}
  ProjectState head_;
  std::string text_;
  std::size_t iterations_at_ = 0;
};

}  // namespace kestrova::engine
