/*
 * Stores a project's language choice as a one-member JSON file and reads it back. Reading and
 * writing share research_language_path and the "language" member, so parse_research_language must
 * accept whatever research_language_text produces. Bad content turns into a ResearchLanguageError
 * prefixed with the file's path, while a choice of none is stored as the absence of the file.
 */
#include "engine/research_language.h"

#include <system_error>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

fs::path research_language_path(std::string_view project_id) { return project_folder(project_id) / "language.json"; }

i18n::Language parse_research_language(std::string_view text, const fs::path& file) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const json::ParseError& e) {
    throw ResearchLanguageError(file.string() + ": " + e.what());
  } catch (const json::Utf8Error& e) {
    throw ResearchLanguageError(file.string() + ": " + e.what());
  }
  // as_object is reached only for an object; an array, a bare text or a missing member all end as
  // a null or non-text member and share one error.
  const json::Value* member = v.is_object() ? v.as_object().find("language") : nullptr;
  if (!member || !member->is_string())
    throw ResearchLanguageError(file.string() + ": no research language (a text under \"language\")");
  // Regional forms pass too: "en-GB" reads as English, though research_language_text would write
  // it back as "en".
  const std::optional<i18n::Language> language = i18n::parse_language(member->as_string());
  if (!language)
    throw ResearchLanguageError(file.string() + ": " + json::quote(member->as_string()) +
                                " is not a research language: en or zh");
  return *language;
}

std::string research_language_text(i18n::Language language) {
  const json::Value object(json::Object{{"language", json::Value(std::string(i18n::code(language)))}});
  return json::dump(object, json::Style::Indented) + "\n";
}

std::optional<i18n::Language> read_research_language(std::string_view project_id) {
  const fs::path file = research_language_path(project_id);
  std::error_code ec;
  // Only an absence reported without an error means no choice. When the check itself fails, ec is
  // set and control goes on to read_file, so the trouble is not mistaken for a project that never
  // chose.
  if (!platform::env().exists(file, true, ec) && !ec) return std::nullopt;
  return parse_research_language(platform::env().read_file(file), file);
}

void write_research_language(std::string_view project_id, std::optional<i18n::Language> language) {
  const fs::path file = research_language_path(project_id);
  if (!language) {
    platform::env().remove_file(file);
    return;
  }
  platform::env().create_directories(file.parent_path());
  platform::env().write_file_atomic(file, research_language_text(*language),
                                    fs::perms::owner_read | fs::perms::owner_write);
}

std::string locale_code(std::optional<i18n::Language> language) {
  return language ? std::string(i18n::code(*language)) : std::string("en");
}

}  // namespace kestrova::engine
