// The message catalogue: every text the program shows, in each language.
//
// A text is written in the code as it reads in one of the languages (the
// pages' texts in Chinese, as they show by default; the command line's help
// and refusals in English) and wrapped where it is used:
//
//   page.button(i18n::tr("保存设置"), ...);
//   i18n::fill(i18n::trn("{0} 次迭代", "{0} 次迭代", n), {std::to_string(n)});
//
// The catalogue is GNU gettext's: xgettext collects the wrapped texts from
// the sources into po/kestrova.pot (keywords tr, trc:1c,2, trn:1,2,
// trcn:1c,2,3, mark and markc:1c,2), po/<lang>.po gives, in that language, every text
// written in another, and msgfmt compiles each into
// <prefix>/share/locale/<lang>/LC_MESSAGES/kestrova.mo, read on first use
// from beside the program
// (<program's folder>/../share/locale, or <program's folder>/share/locale in
// a build tree; $KESTROVA_LOCALEDIR first when set). A text the catalogue
// does not hold, or a catalogue that is not there, shows as written.
//
// Every function may be called from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::i18n {

// Marks a text for the catalogue where it is not translated yet (a table of
// constants); translate it with tr where it is shown.
constexpr const char* mark(const char* text) { return text; }
// The same for a text translated in a context (trc) where it is shown.
constexpr const char* markc(const char* /*context*/, const char* text) { return text; }

// The context of the navigation bar's entries, which the toolkit translates
// as it shows them: "模型" there is "Models", in a form's label "Model".
inline constexpr const char* kNavigation = "navigation";

// The text in the interface language, or in language.
std::string tr(const char* text);
std::string tr(Language language, const char* text);
std::string tr(Language language, std::string_view text);

// The same, for a text that reads differently in other places: context tells
// the translator which one this is (gettext's msgctxt).
std::string trc(const char* context, const char* text);
std::string trc(Language language, const char* context, const char* text);

// A text that names a count n: `one` when the language's rule picks its first
// form, `many` otherwise, translated. Chinese has one form: write both alike.
std::string trn(const char* one, const char* many, long n);
std::string trn(Language language, const char* one, const char* many, long n);

// The text in context with a count.
std::string trcn(Language language, const char* context, const char* one, const char* many, long n);

// pattern with {0}, {1}, ... {9} replaced by values (an index without a value
// is kept as it stands): word order stays the translator's.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// Whether language's catalogue could be read (the language the program is
// written in needs none, but its catalogue fills in the English of the
// command line); tests and the programs' diagnostics ask.
bool catalogue_loaded(Language language);

}  // namespace kestrova::i18n
