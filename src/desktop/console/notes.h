// The researcher's notes on the console's pages (engine/project_notes.h):
// a text box and a button that saves it, with no confirmation, since the
// note can be written again.
#pragma once

#include <string>

#include "desktop/console/project_view.h"
#include "engine/project_notes.h"
#include "ui/page.h"

namespace kestrova::desktop::console {

// Adds the editor of one note to page: its text box (named name), a save
// button (named name + "_save") and a status (named name + "_status"). The
// box shows the note as stored when the page opens; a notes file that cannot
// be read is named in the status, and saving is refused then.
void note_editor(ui::Page& page, const std::string& project_id, engine::NoteOf of, const std::string& key,
                 const std::string& label, const std::string& name);

// The project page's notes: the project's own, and one per workflow task,
// chosen in a select beside the board.
void build_notes(const ViewPtr& view);

}  // namespace kestrova::desktop::console
