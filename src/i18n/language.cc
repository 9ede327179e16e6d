/*
 * Translates between Language values and their codes, tags and locale names, and holds the
 * interface language shared by the whole process. Names are matched by their lowercased first part
 * alone, so "EN_gb.UTF-8" and "en" are the same to parse_language.
 */
#include "i18n/language.h"

#include <atomic>
#include <cctype>
#include <string>

#include "platform/env.h"

namespace kestrova::i18n {

namespace {

// Atomic because threads may read it while another sets it; relaxed order is enough, since no
// other data is published through it.
std::atomic<Language> current{kDefaultLanguage};

// The language part of a locale name or tag: "en_GB.UTF-8@euro" -> "en".
std::string language_part(std::string_view text) {
  std::string part;
  for (char c : text) {
    if (c == '_' || c == '-' || c == '.' || c == '@') break;
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return part;
}

bool is_c_locale(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  return base == "C" || base == "POSIX";
}

}  // namespace

// This function and the next two treat any value but En as Chinese, so a further language needs a
// branch in each.
std::string_view code(Language language) { return language == Language::En ? "en" : "zh"; }

std::string_view tag(Language language) { return language == Language::En ? "en" : "zh-CN"; }

std::string_view own_name(Language language) { return language == Language::En ? "English" : "中文"; }

std::optional<Language> parse_language(std::string_view text) {
  const std::string part = language_part(text);
  if (part == "en") return Language::En;
  if (part == "zh") return Language::Zh;
  return std::nullopt;
}

std::optional<Language> language_from_locale_variables() {
  platform::Env& env = platform::env();
  std::optional<std::string> locale;
  // The first variable that is not empty wins even if its language is not spoken here: LC_ALL=fr
  // hides LANG=en.
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = env.variable(name);
    if (value && !value->empty()) {
      locale = std::move(value);
      break;
    }
  }
  // Must come before LANGUAGE is read: under LC_ALL=C.UTF-8 that list is ignored.
  if (!locale || is_c_locale(*locale)) return std::nullopt;
  if (std::optional<std::string> list = env.variable("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      // For "fr:zh:en", "fr" is not spoken, the rest becomes "zh:en" and Chinese is returned.
      // Without a colon, substr takes the whole remainder.
      const std::size_t colon = rest.find(':');
      if (std::optional<Language> found = parse_language(rest.substr(0, colon))) return found;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return parse_language(*locale);
}

Language language() { return current.load(std::memory_order_relaxed); }

void set_language(Language language) { current.store(language, std::memory_order_relaxed); }

}  // namespace kestrova::i18n
