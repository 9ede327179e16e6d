// The discipline records: immutable values that describe one scientific
// discipline, its research directions, its tools and its data sources.
//
// Every field is set when a record is built and never changes; build a
// record with designated initializers, leaving out the fields that have a
// default:
//
//   DataSource{.name = "PubChem", .url = "https://pubchem.ncbi.nlm.nih.gov/"}
//
// Records do not validate their fields. Two records of one type are equal
// when all their fields are equal.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrova::disciplines {

// Text in several languages, keyed by language code ("en", "zh").
using LocalizedText = std::map<std::string, std::string>;

// One line of research within a discipline.
struct ResearchDirection {
  const std::string id;      // unique within its discipline
  const LocalizedText name;  // holds "en" and "zh"
  const LocalizedText description;

  // name[language]; throws std::out_of_range naming the direction when absent.
  const std::string& name_in(const std::string& language) const;

  friend bool operator==(const ResearchDirection&, const ResearchDirection&) = default;
};

// A piece of software that the discipline's researchers work with.
struct Tool {
  const std::string name;
  const std::string url = "";          // empty when there is none
  const std::string description = "";  // one language

  friend bool operator==(const Tool&, const Tool&) = default;
};

// A database or other provider of data for the discipline.
struct DataSource {
  const std::string name;
  const std::string url = "";          // empty when there is none
  const std::string access = "open";   // "open", "registration", "subscription", ...
  const std::string description = "";  // one language

  friend bool operator==(const DataSource&, const DataSource&) = default;
};

// Everything the workbench knows of one discipline.
struct DisciplineConfig {
  const std::string id;
  const std::string category;  // "A", "B" or "C"
  const LocalizedText category_name;
  const LocalizedText name;  // holds "en" and "zh"
  const std::string emoji;   // may span several code points
  const LocalizedText tagline;
  const std::vector<ResearchDirection> research_directions = {};
  const std::vector<Tool> tools = {};
  const std::vector<DataSource> data_sources = {};
  const std::vector<std::string> metrics = {};
  const std::vector<std::string> engine_skills = {};
  const std::vector<std::string> ontology_domains = {};
  const std::map<std::string, std::string> methodology_notes = {};

  // name[language]; throws std::out_of_range naming the discipline when absent.
  const std::string& name_in(const std::string& language) const;

  // emoji + " " + name["en"] + " / " + name["zh"], exactly as stored.
  // Throws std::out_of_range when name lacks "en" or "zh".
  std::string label() const;

  friend bool operator==(const DisciplineConfig&, const DisciplineConfig&) = default;
};

}  // namespace kestrova::disciplines
