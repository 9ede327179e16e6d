#include "desktop/console/names.h"

#include <cmath>
#include <ctime>

#include "disciplines/registry.h"

namespace kestrova::desktop::console {

namespace {

const disciplines::DisciplineConfig* find_discipline(const std::string& id) {
  try {
    return &disciplines::registry.get(id);
  } catch (const disciplines::UnknownDisciplineError&) {
    return nullptr;
  }
}

}  // namespace

std::string discipline_label(const std::string& discipline_id) {
  const disciplines::DisciplineConfig* d = find_discipline(discipline_id);
  return d ? d->label() : discipline_id;
}

std::string direction_name(const std::string& discipline_id, const std::string& direction_id) {
  if (const disciplines::DisciplineConfig* d = find_discipline(discipline_id)) {
    for (const disciplines::ResearchDirection& r : d->research_directions) {
      if (r.id != direction_id) continue;
      auto en = r.name.find("en");
      if (en != r.name.end()) return en->second;
    }
  }
  return direction_id;
}

std::string time_text(std::string_view t) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  const bool stamped = t.size() >= 19 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2) &&
                       t[10] == 'T' && digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' &&
                       digits(17, 2) && t.ends_with("+00:00");
  if (!stamped) return std::string(t);
  std::string out;
  out.reserve(23);
  out.append(t.substr(0, 10)).append(1, ' ').append(t.substr(11, 8)).append(" UTC");
  return out;
}

std::string local_time_text(std::string_view t) {
  std::string utc = time_text(t);
  if (!utc.ends_with(" UTC")) return utc;
  std::tm tm{};
  tm.tm_year = std::stoi(utc.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(utc.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(utc.substr(8, 2));
  tm.tm_hour = std::stoi(utc.substr(11, 2));
  tm.tm_min = std::stoi(utc.substr(14, 2));
  tm.tm_sec = std::stoi(utc.substr(17, 2));
  const std::time_t at = ::timegm(&tm);
  std::tm local{};
  if (!::localtime_r(&at, &local)) return utc;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

std::string percent_text(double share) {
  if (!std::isfinite(share)) share = 0;
  return std::to_string(static_cast<long>(std::lround(share * 100))) + "%";
}

}  // namespace kestrova::desktop::console
