// How the console names what a project file stores, in the interface
// language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/language.h"
#include "ui/page.h"

namespace kestrova::desktop::console {

// The discipline's name in the interface language (or in language) with its
// emoji ("⚛️ 物理", "⚛️ Physics"), or the id as stored when the registry holds
// no such discipline.
std::string discipline_label(const std::string& discipline_id);
// The label in a language, for texts made once for every visit.
std::string discipline_label(i18n::Language language, const std::string& discipline_id);
// The direction's name in the interface language (or in language), or the id
// as stored when the discipline or the direction is unknown.
std::string direction_name(const std::string& discipline_id, const std::string& direction_id);
std::string direction_name(i18n::Language language, const std::string& discipline_id, const std::string& direction_id);
// A stored timestamp "2024-05-01T08:09:10.123456+00:00" as
// "2024-05-01 08:09:10 UTC"; other texts as they are.
std::string time_text(std::string_view timestamp);
// A stored timestamp in the local time of this computer, as the interface
// language writes it ("2024-05-01 16:09", "May 1, 2024, 4:09 PM"); other
// texts as they are (i18n/local_time.h).
std::string local_time_text(std::string_view timestamp);
// A stored timestamp as a table shows it: the local time, with the time in
// UTC as the cell's title; another text as it is, without a title.
ui::Cell time_cell(std::string_view timestamp);
// A share from 0 to 1 as a whole per cent, "43%".
std::string percent_text(double share);

// A phase's name in the interface language: the engine's pair in Chinese
// ("Phase 0: Foundation / 构建基础"), its English half in English.
std::string phase_text(std::int64_t phase);
// A catalogue task's label the same way ("Literature Search / 文献检索",
// "Literature Search"), given the engine's pair.
std::string task_label(std::string_view pair);
// How a message names a task: by its name in the interface language
// ("Gap Analysis", "空白识别"); the id when the catalogue has no such task.
std::string task_in_message(std::string_view task_id);

}  // namespace kestrova::desktop::console
