// For a test whose expectations are the English texts of the program's
// messages: the process speaks English while it lives, and the default
// language again however the test ends (the language is the process's own,
// and the next test starts in the default one).
#pragma once

#include "i18n/language.h"

namespace kestrova::testing {

class InEnglish {
 public:
  InEnglish() { i18n::set_language(i18n::Language::En); }
  ~InEnglish() { i18n::set_language(i18n::kDefaultLanguage); }
  InEnglish(const InEnglish&) = delete;
  InEnglish& operator=(const InEnglish&) = delete;
};

}  // namespace kestrova::testing
