// Console pages opened through the toolkit's in-process driver, with a
// temporary HOME and a model service on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/json_parse.h"
#include "desktop/app/workbench.h"
#include "desktop/pages.h"
#include "disciplines/registry.h"
#include "engine/engine.h"
#include "i18n/language.h"
#include "model/settings.h"
#include "research/run_table.h"
#include "support/fake_model.h"
#include "support/temp_home.h"
#include "ui/testing.h"

namespace kestrova::desktop::console {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : driver_(register_workbench(app_)) {}

  // Runs belong to the process: none may outlive the test, nor record into
  // the next test's home. So does the language: each test starts in the
  // default one.
  void TearDown() override {
    research::runs().cancel_all();
    i18n::set_language(i18n::kDefaultLanguage);
  }

  ui::testing::Visit open(const std::string& path) { return driver_.open(path); }
  ui::testing::Visit open_project(const std::string& id) { return driver_.open("/projects/" + id); }

  // A saved project of the registry's first discipline and its first direction.
  engine::ProjectState make_project(const std::string& title = "Topic") {
    const disciplines::DisciplineConfig& d = disciplines::registry.list_all().front();
    engine::ProjectState p = _WORKFLOW.create(d.id, d.research_directions.front().id, title);
    p.save();
    return p;
  }

  void store_settings() {
    json::Object s;
    s.set("base_url", model_.base_url());
    s.set("api_key", "sk-test");
    s.set("model", "test-model");
    model::save_settings(s);
  }

  std::string file_text(const std::string& id) { return testing::read_text(home_.projects_dir() / (id + ".json")); }
  json::Object project_file(const std::string& id) { return json::parse(file_text(id)).as_object(); }
  json::Array iterations(const json::Object& file) { return file.at("iterations").as_array(); }

  testing::TempHome home_;
  testing::FakeModel model_;
  ui::App app_;
  ui::testing::Driver driver_;
};

}  // namespace kestrova::desktop::console
