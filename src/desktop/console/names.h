// How the console names what a project file stores.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::desktop::console {

// The discipline's label ("⚛️ Physics / 物理"), or the id as stored when the
// registry holds no such discipline.
std::string discipline_label(const std::string& discipline_id);
// The direction's English name, or the id as stored when the discipline or
// the direction is unknown.
std::string direction_name(const std::string& discipline_id, const std::string& direction_id);
// A stored timestamp "2024-05-01T08:09:10.123456+00:00" as
// "2024-05-01 08:09:10 UTC"; other texts as they are.
std::string time_text(std::string_view timestamp);
// A stored timestamp "2024-05-01T08:09:10.123456+00:00" in the local time
// of this computer, "2024-05-01 16:09"; other texts as they are.
std::string local_time_text(std::string_view timestamp);
// A share from 0 to 1 as a whole per cent, "43%".
std::string percent_text(double share);

}  // namespace kestrova::desktop::console
