#include "disciplines/base.h"

#include <stdexcept>

namespace kestrova::disciplines {

const std::string& DisciplineConfig::name_in(const std::string& language) const {
  auto it = name.find(language);
  if (it == name.end()) throw std::out_of_range("discipline '" + id + "' has no \"" + language + "\" name");
  return it->second;
}

std::string DisciplineConfig::label() const {
  // Both names are looked up before joining, so a missing one yields no partial label.
  const std::string& en = name_in("en");
  const std::string& zh = name_in("zh");
  return emoji + " " + en + " / " + zh;
}

const std::string& ResearchDirection::name_in(const std::string& language) const {
  auto it = name.find(language);
  if (it == name.end()) throw std::out_of_range("research direction '" + id + "' has no \"" + language + "\" name");
  return it->second;
}

}  // namespace kestrova::disciplines
