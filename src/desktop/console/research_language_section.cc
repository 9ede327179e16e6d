// The project's research language: which language its runs of the console
// and the command line speak to the model in, and its report is written in;
// a select chooses one, or following the interface language again.
#include <exception>
#include <optional>
#include <string>

#include "desktop/console/project_view.h"
#include "i18n/catalogue.h"
#include "research/research_language.h"

namespace kestrova::desktop::console {

namespace {

// Select value for following the interface. It shares one option list with the language codes, so
// it must differ from each of them.
constexpr const char* kFollow = "auto";

// The language in words: "研究语言：English", or "研究语言：跟随界面（中文）".
std::string language_text(const research::ResearchLanguage& in_force) {
  const std::string name(i18n::own_name(in_force.language));
  if (in_force.chosen) return i18n::fill(i18n::tr("研究语言：{0}"), {name});
  return i18n::fill(i18n::tr("研究语言：跟随界面（{0}）"), {name});
}

// An empty choice means following the interface, so the message names no language.
std::string chosen_text(std::optional<i18n::Language> choice) {
  if (!choice) return i18n::tr("✅ 研究语言改为跟随界面");
  return i18n::fill(i18n::tr("✅ 研究语言已设为 {0}"), {i18n::own_name(*choice)});
}

}  // namespace

void build_research_language(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("研究语言"), 2, "text-lg font-semibold mt-4").named("research_language_heading");
  auto& shown = page.label("").named("research_language");
  page.label(
      i18n::tr("控制台和命令行的研究运行用它写提示和研究记忆、请模型用它回答，Markdown 报告用它写标题；"
               "工作台页面不受影响。"));
  ui::Options options{{kFollow, i18n::tr("跟随界面")}};
  for (const i18n::Language language : i18n::kLanguages)
    options.emplace_back(std::string(i18n::code(language)), std::string(i18n::own_name(language)));
  // Starts with nothing selected; the on_show handler below fills in both the label and the
  // select.
  auto& select =
      page.select(i18n::tr("选择研究语言"), std::move(options), std::nullopt, "w-64").named("research_language_choice");
  auto& status = page.status().named("research_language_status");

  view->on_show(kHead, [&shown, &select](const engine::ProjectOutline& o) {
    try {
      const research::ResearchLanguage in_force = research::research_language(o.head.project_id);
      shown.set_text(language_text(in_force));
      // The chosen flag decides, not the language: with Chinese in force only because the
      // interface is Chinese, the select shows "auto", while an explicit choice of Chinese shows
      // its code.
      select.set_value(in_force.chosen ? std::string(i18n::code(in_force.language)) : std::string(kFollow));
    } catch (const std::exception& e) {
      shown.set_text(std::string("❌ ") + e.what());
      // Clears the select so that a failed read doesn't leave an earlier choice standing beside
      // the error; on_change ignores the empty value.
      select.set_value(std::nullopt);
    }
  });
  select.on_change([view, &select, &status] {
    // Values set while the view refreshes are not the visitor's choice and must not be saved back
    // to the project.
    if (view->refreshing || !select.value()) return;
    const std::optional<i18n::Language> choice = research::research_language_choice(*select.value());
    // The lambda holds its own copy of the choice and returns the success message.
    apply_head_change(*view, status, [choice](engine::ProjectState& head) {
      research::choose_research_language(head, choice);
      return chosen_text(choice);
    });
  });
}

}  // namespace kestrova::desktop::console
