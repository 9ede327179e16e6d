#include "research/project_change.h"

namespace kestrova::research {

void require_project(std::string_view project_id) {
  // load() says why in the words every front end already shows.
  if (!engine::ProjectState::exists(project_id)) (void)engine::ProjectState::load(project_id);
}

}  // namespace kestrova::research
