// The Markdown report of a project: a document for people, readable in any
// Markdown viewer.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "engine/project.h"
#include "i18n/language.h"

namespace kestrova::engine {

// The report: a header (title, id, discipline, direction, phase, mode,
// timestamps), the workflow phase by phase with each phase's progress and a
// table of its tasks and their statuses (tasks outside the catalogue in a
// table of their own), the loop configuration when there is one, and every
// stored iteration with its abduction, deduction and induction stages and its
// decision. Texts are written as stored; a line break inside a value becomes
// "<br>" and "|" inside a table cell is escaped, so every value stays in its
// place. Stored loop data of an unexpected shape is shown as its JSON text,
// never refused. Pure: reads nothing, changes nothing.
std::string markdown_report(const ProjectState& project);

// The report with a note under each iteration that has one: notes are keyed
// by the iteration's place in the stored list, from 1 (its index, for every
// iteration the engine wrote), and written as one line after its timestamp,
// "Model call: " and the note.
std::string markdown_report(const ProjectState& project, const std::map<std::size_t, std::string>& iteration_notes);

// The same report with its headings and labels in language: the above is
// its English; in Chinese, each task's and phase's name is its Chinese half.
// Stored values (statuses, modes, decisions, every text) stay as stored.
std::string markdown_report(const ProjectState& project, const std::map<std::size_t, std::string>& iteration_notes,
                            i18n::Language language);

}  // namespace kestrova::engine
