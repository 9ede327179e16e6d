#include "disciplines/base.h"

#include <stdexcept>

#include "i18n/catalogue.h"

namespace kestrova::disciplines {

const std::string& DisciplineConfig::name_in(const std::string& language) const {
  auto it = name.find(language);
  if (it == name.end())
    throw std::out_of_range(i18n::fill(i18n::tr("discipline '{0}' has no \"{1}\" name"), {id, language}));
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
  if (it == name.end())
    throw std::out_of_range(i18n::fill(i18n::tr("research direction '{0}' has no \"{1}\" name"), {id, language}));
  return it->second;
}

}  // namespace kestrova::disciplines
