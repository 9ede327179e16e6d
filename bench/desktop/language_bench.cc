// What building the pages in English costs against the default language:
//
//   page_build_ms_default     building the Workbench page, a project page of
//                             1,000 iterations and the projects page (1,000
//                             projects saved) once each, in Chinese (median ms)
//   page_build_ms_en          the same in English (median ms)
//   page_build_en_vs_default  the second over the first (goal: at most 1.1)
//
// The pages are opened through the toolkit's test driver, which runs their
// builders as a browser's visit does, without HTTP. The two languages are
// taken in turns, each turn in the other order, so that the machine's other
// work weighs on both alike.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "desktop/pages.h"
#include "i18n/catalogue.h"
#include "support/measure.h"
#include "support/realistic_project.h"
#include "ui/testing.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;
using bench::median;

using bench::write_project;

// Opens each page once in language and closes it again; the time taken (ms).
double build_ms(ui::testing::Driver& driver, const std::vector<std::string>& paths, i18n::Language language) {
  i18n::set_language(language);
  const auto t0 = Clock::now();
  for (const std::string& path : paths) driver.open(path).close();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The pages must really come in English: the catalogue read, the heading
// translated.
void check_english(ui::testing::Driver& driver, const std::vector<std::string>& paths) {
  if (!i18n::catalogue_loaded(i18n::Language::En)) throw std::runtime_error("no English catalogue beside the bench");
  i18n::set_language(i18n::Language::En);
  for (const std::string& path : paths) {
    ui::testing::Visit visit = driver.open(path);
    if (visit.lang() != "en") throw std::runtime_error(path + " is not in English but in " + visit.lang());
    visit.close();
  }
  ui::testing::Visit workbench = driver.open("/");
  if (workbench.widgets().front().text == "Kestrova — 科研工作台")
    throw std::runtime_error("the Workbench page's heading is not translated");
  workbench.close();
}

void run() {
  const fs::path home = bench::make_home("language");
  ::setenv("HOME", home.c_str(), 1);
  const fs::path projects = home / ".kestrova-science" / "projects";
  fs::create_directories(projects);
  for (int i = 0; i < 1000; ++i) write_project(projects, bench::realistic_project(i));
  engine::ProjectState big = bench::realistic_project(424242, 1000);
  big.project_id = "proj-iterations";
  write_project(projects, big);

  ui::App app;
  desktop::register_workbench(app);
  ui::testing::Driver driver(app);
  const std::vector<std::string> paths{"/", "/projects/" + big.project_id, "/projects"};
  // The first build of each loads the registry, the catalogues and the listing.
  build_ms(driver, paths, i18n::Language::Zh);
  build_ms(driver, paths, i18n::Language::En);
  check_english(driver, paths);

  std::vector<double> zh, en;
  for (int turn = 0; turn < 15; ++turn) {
    if (turn % 2 == 0) {
      zh.push_back(build_ms(driver, paths, i18n::Language::Zh));
      en.push_back(build_ms(driver, paths, i18n::Language::En));
    } else {
      en.push_back(build_ms(driver, paths, i18n::Language::En));
      zh.push_back(build_ms(driver, paths, i18n::Language::Zh));
    }
  }
  i18n::set_language(i18n::kDefaultLanguage);
  std::printf("page_build_ms_default: %.2f\n", median(zh));
  std::printf("page_build_ms_en: %.2f\n", median(en));
  std::printf("page_build_en_vs_default: %.2f\n", median(en) / median(zh));
  fs::remove_all(home);
}

}  // namespace

int main() {
  try {
    run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "language_bench: %s\n", e.what());
    return 1;
  }
}
