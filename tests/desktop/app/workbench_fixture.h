// A Workbench page opened through the toolkit's in-process driver, with a
// temporary HOME and a model service on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_parse.h"
#include "desktop/app/workbench.h"
#include "desktop/pages.h"
#include "i18n/language.h"
#include "model/settings.h"
#include "research/run_table.h"
#include "support/fake_model.h"
#include "support/temp_home.h"
#include "ui/testing.h"

namespace kestrova::desktop {

class WorkbenchTest : public ::testing::Test {
 protected:
  explicit WorkbenchTest(WorkbenchOptions options = {}) : driver_(register_workbench(app_, options)) {}

  // Runs belong to the process: none may outlive the test, nor record into
  // the next test's home.
  // The language is the process's own: each test starts in the default one.
  void TearDown() override {
    research::runs().cancel_all();
    i18n::set_language(i18n::kDefaultLanguage);
  }

  ui::testing::Visit open() { return driver_.open("/"); }

  // Stores settings pointing at the fake model.
  void store_settings(const std::string& api_key = "sk-test") {
    json::Object s;
    s.set("base_url", model_.base_url());
    s.set("api_key", api_key);
    s.set("model", "test-model");
    model::save_settings(s);
  }

  // Creates a project through the page and returns its id.
  std::string create_project(ui::testing::Visit& page, const std::string& title = "Topic") {
    auto discipline = page.select("学科");
    discipline.choose(discipline.options().front().first);
    auto direction = page.select("研究方向");
    direction.choose(direction.options().front().first);
    page.input("课题标题").type(title);
    page.button("创建项目").click();
    return *page.select("选择项目").value();
  }

  json::Object project_file(const std::string& id) {
    return json::parse(testing::read_text(home_.projects_dir() / (id + ".json"))).as_object();
  }

  testing::TempHome home_;
  testing::FakeModel model_;
  ui::App app_;
  ui::testing::Driver driver_;
};

}  // namespace kestrova::desktop
