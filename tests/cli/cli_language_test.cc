// kestrova-cli in each language it speaks: which one it chooses, that its
// help, outcomes and refusals leave nothing of the other language behind
// (but names given in both, identifiers and what the user stored), and that
// what scripts read stays the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "cli/cli_fixture.h"
#include "cli/help.h"
#include "cli/manual.h"
#include "cli/table.h"
#include "common/text.h"
#include "disciplines/registry.h"
#include "engine/task_catalogue.h"
#include "i18n/language.h"

namespace kestrova::cli::testing {
namespace {

namespace fs = std::filesystem;

// Takes every occurrence of each of `parts` out of text, longest first (so
// that a name is not cut by a shorter one inside it).
std::string without(std::string text, std::vector<std::string> parts) {
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      text.replace(at, part.size(), " ");
  }
  return text;
}

// The characters written in Chinese, as the message catalogue counts them:
// CJK ideographs, CJK punctuation and full-width forms.
std::string chinese_in(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF00 && c <= 0xFFEF))
      out += text.substr(i, n);
    i += n;
  }
  return out;
}

// The words of two letters or more written in Latin letters.
std::set<std::string> words_in(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
      continue;
    }
    if (word.size() >= 2) out.insert(word);
    word.clear();
  }
  return out;
}

// Names the program gives in both languages: phases, tasks, disciplines and
// their directions, and the languages themselves.
std::vector<std::string> names_in_both_languages() {
  std::vector<std::string> out{"中文", "English"};
  for (std::int64_t phase = 0; phase <= 2; ++phase) out.push_back(engine::phase_name(phase));
  for (const engine::TaskDef& t : engine::ALL_TASKS) out.emplace_back(t.label);
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) {
    for (const auto& [language, name] : d.name) out.push_back(name);
    for (const disciplines::ResearchDirection& r : d.research_directions)
      for (const auto& [language, name] : r.name) out.push_back(name);
  }
  return out;
}

// The words Chinese output may hold in Latin letters: what the command line
// names as such (its commands, options, arguments, values, JSON members,
// environment variables and files, the codes it stores), the ids of the
// catalogue, and the names of things that have no other.
std::set<std::string> identifiers() {
  std::string all;
  const auto add_option = [&](const OptionDoc& o) {
    all += " " + std::string(o.name) + " " + std::string(o.value) + " " + std::string(o.words);
  };
  for (const CommandDoc& c : command_docs()) {
    all += " " + std::string(c.name) + " " + std::string(c.usage);
    for (const ArgDoc& a : c.args) all += " " + std::string(a.name) + " " + std::string(a.words);
    for (const OptionDoc& o : c.options) add_option(o);
    for (const ExampleDoc& e : c.examples) all += " " + std::string(e.command);
    for (const JsonDoc& j : c.json) all += " " + std::string(j.action) + " " + std::string(j.fields);
  }
  for (const OptionDoc& o : common_options()) add_option(o);
  for (const OptionDoc& o : model_options()) add_option(o);
  for (const NamedText& e : environment_docs()) all += " " + std::string(e.name);
  for (const NamedText& f : file_docs()) all += " " + std::string(f.name);
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) {
    all += " " + d.id;
    for (const disciplines::ResearchDirection& r : d.research_directions) all += " " + r.id;
  }
  for (const engine::TaskDef& t : engine::ALL_TASKS) all += " " + std::string(t.id);
  // Stored codes and values, and names that are the same in Chinese texts.
  all +=
      " kestrova cli proj cmp linear loop full abduction deduction induction pending in_progress complete supported "
      "refuted inconclusive continue converged aborted redirected model_filled placeholder unstructured compared "
      "failed cancelled no_model status json markdown true false null none en zh Kestrova Research Loop Base URL API "
      "Key ID JSON UTF Markdown Brier BRIER SHA ISO UTC LLM Ctrl POSIX gettext chmod man bak tokens TOKENS IMRaD "
      "SECONDS LABEL ARGUMENTS OPTIONS flag environment profile default locale prompt completion total score low "
      "high answer";
  // What the commands below are given and say back: a language not spoken.
  all += " fr";
  return words_in(all);
}

class CliLanguage : public CliTest {
 protected:
  // The fake service answers in the language of the run.
  void SetUp() override { store_settings(); }

  // A project taken through most of what a researcher does, every command's
  // output and standard error together; `answer` is what the model says.
  std::string a_day_of_research(const std::string& title, const std::string& hypothesis) {
    std::string said;
    const auto run = [&](const std::vector<std::string>& args) {
      const CliResult r = cli(args);
      said += r.out + r.err;
      return r;
    };
    std::string id =
        run({"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", title}).out;
    if (!id.empty()) id.pop_back();
    model_.answer(json::quote("{\"hypothesis\": \"" + hypothesis + "\"}"));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"projects"},
             {"show", id},
             {"task", id, "phase0_ethics", "complete"},
             {"task", id, "phase0_gap_analysis", "done"},
             {"advance", id},
             {"micro-loop", id, "phase0_ethics", "-n", "1"},
             {"loop", "start", id, "--max", "3", "--supported-in-a-row", "2", "--min-confidence", "0.5"},
             {"loop", "status", id},
             {"run", id, "--question", "q"},
             {"results", id, "1", "--status", "supported", "--confidence", "0.9", "--summary", title},
             {"results", id, "1", "--status", "supported", "--confidence", "1.5"},
             {"measure", id, "1", "--name", "yield", "--value", "82.5", "--unit", "%"},
             {"measure", id, "1", "--name", "a/b", "--value", "1"},
             {"loop", "converge", id},
             {"loop", "config", id, "--min-confidence", "2"},
             {"loop", "redirect", id, "--reason", title},
             {"loop", "mark", id, "done"},
             {"run", id, "--no-model"},
             {"calls", id},
             {"verify", id},
             {"disciplines"},
             {"directions", "physics"},
             {"search", "quantum"},
             {"config", "show"},
             {"profile", "list"},
             {"frobnicate"},
             {"porjects"},
             {"projects", "--bogus"},
             {"show"},
             {"show", "proj-000000000000"},
             {"loop", "spin", id},
             {"run", id, "--repeat", "2", "--until-converged"},
             {"create", "--discipline", "physics", "--direction", "alchemy", "--title", "T"},
             {"compare", id, "--model", "m"},
             {"locale", id},
             {"locale", id, "en"},
             {"locale", id, "auto"},
             {"locale", id, "fr"},
             {"locale", id, "en", "zh"},
             {"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "T", "--locale", "fr"},
         })
      run(args);
    model_.answer(json::quote(hypothesis));  // prose: nothing recorded
    run({"run", id, "--past-convergence"});
    return said;
  }

  // Every help the program prints.
  std::string all_help() {
    std::string out = ok({"--help"});
    for (const CommandDoc& c : command_docs()) out += ok({"help", std::string(c.name)});
    return out;
  }
};

TEST_F(CliLanguage, EnglishLeavesNoChineseButNamesGivenInBoth) {
  const ScopedVariable english("KESTROVA_LANG", "en");
  // The help names the language in its own words and the settings page's button as it reads.
  std::vector<std::string> allowed = names_in_both_languages();
  allowed.emplace_back("使用此配置");
  EXPECT_EQ(chinese_in(without(all_help(), allowed)), "");
  EXPECT_EQ(chinese_in(without(a_day_of_research("Lens coatings", "Spin lifetime falls"), allowed)), "");
}

TEST_F(CliLanguage, ChineseLeavesNoEnglishButIdentifiersAndNames) {
  const std::set<std::string> known = identifiers();
  const auto english_left = [&](const std::string& text) {
    std::set<std::string> out;
    for (const std::string& w : words_in(without(text, names_in_both_languages())))
      if (!known.contains(w)) out.insert(w);
    return out;
  };
  EXPECT_EQ(english_left(all_help()), std::set<std::string>{});
  const std::string title = "透镜镀膜";
  const std::string hypothesis = "自旋寿命随温度下降";
  const std::string said = a_day_of_research(title, hypothesis);
  // What the user typed or stored, the messages the engine stores and the one
  // the store's refusal of an unknown project is fixed to.
  const std::string data = without(
      std::regex_replace(said, std::regex("(proj|cmp)-[0-9a-f]{12}"), "ID"),
      {home_.path().string(), model_.base_url(), "test-model", "••••test", "alchemy", "bogus", "frobnicate", "porjects",
       "spin", "completed — awaiting researcher input", "Iteration 1/1", "Project ID not found at"});
  EXPECT_EQ(english_left(data), std::set<std::string>{}) << said;
  // What the engine refuses reads as the console's refusals do.
  EXPECT_NE(said.find("kestrova-cli results: 置信度 1.5 不在 0 到 1 之间\n"), std::string::npos) << said;
  EXPECT_NE(said.find("kestrova-cli loop: 最低置信度 2.0 不在 0 到 1 之间\n"), std::string::npos) << said;
  EXPECT_NE(said.find("✅ 迭代 #1 完成（LLM 推理已落盘）"), std::string::npos) << said;
}

// --lang first, then KESTROVA_LANG, then the locale as gettext reads it,
// then the pages' choice, then Chinese.
TEST_F(CliLanguage, TheLanguageIsChosenFromTheOptionTheEnvironmentTheLocaleAndThePages) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::vector<std::string> before;  // words before the command
    std::vector<std::string> after;   // after it
    const char* saved;                // the pages' choice, or nullptr
    i18n::Language spoken;
  };
  using enum i18n::Language;
  const Case cases[] = {
      {"nothing chosen", {}, {}, {}, nullptr, Zh},
      {"a C locale", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, {}, {}, nullptr, Zh},
      {"LANG", {{"LANG", "en_US.UTF-8"}}, {}, {}, nullptr, En},
      {"LC_MESSAGES over LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, {}, {}, nullptr, Zh},
      {"LC_ALL over LC_MESSAGES", {{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, {}, {}, nullptr, En},
      {"LANGUAGE over LANG", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, {}, {}, nullptr, Zh},
      {"a locale of another language", {{"LANG", "fr_FR.UTF-8"}}, {}, {}, nullptr, Zh},
      {"the pages' choice", {}, {}, {}, "en", En},
      {"the locale over the pages' choice", {{"LANG", "zh_CN.UTF-8"}}, {}, {}, "en", Zh},
      {"KESTROVA_LANG over the locale", {{"LANG", "zh_CN.UTF-8"}, {"KESTROVA_LANG", "en"}}, {}, {}, nullptr, En},
      {"--lang over KESTROVA_LANG", {{"KESTROVA_LANG", "zh"}}, {"--lang", "en"}, {}, nullptr, En},
      {"--lang=zh over the locale", {{"LANG", "en_US.UTF-8"}}, {"--lang=zh"}, {}, nullptr, Zh},
      {"--lang after the command", {{"KESTROVA_LANG", "zh"}}, {}, {"--lang", "en"}, nullptr, En},
      {"a locale tag as the option", {}, {"--lang", "en_GB.UTF-8"}, {}, nullptr, En},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<ScopedVariable>> set;
    for (const auto& [name, value] : c.environment) set.push_back(std::make_unique<ScopedVariable>(name, value));
    const fs::path choice = home_.path() / ".kestrova-science" / "language.json";
    if (c.saved)
      kestrova::testing::write_text(choice, std::string(R"({"language": ")") + c.saved + "\"}");
    else
      fs::remove(choice);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"projects", "--bogus"});
    args.insert(args.end(), c.after.begin(), c.after.end());
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, c.spoken == En
                         ? "kestrova-cli projects: unknown option '--bogus' (see kestrova-cli projects --help)\n"
                         : "kestrova-cli projects: 未知选项“--bogus”（见 kestrova-cli projects --help）\n");
  }
}

TEST_F(CliLanguage, ALanguageNotSpokenIsRefusedAsUsage) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{}, {"--lang", "fr", "projects"}, "kestrova-cli: 未知的语言“fr”：请选择 en（English）或 zh（中文）\n"},
      // Said in the language that would have been spoken.
      {{{"LANG", "en_US.UTF-8"}},
       {"projects", "--lang=klingon"},
       "kestrova-cli: unknown language \"klingon\": choose en (English) or zh (中文)\n"},
      {{{"KESTROVA_LANG", "de"}}, {"projects"}, "kestrova-cli: 未知的语言“de”：请选择 en（English）或 zh（中文）\n"},
      {{{"LANG", "en_US.UTF-8"}}, {"projects", "--lang"}, "kestrova-cli: option '--lang' needs a value\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedVariable>> set;
    for (const auto& [name, value] : c.environment) set.push_back(std::make_unique<ScopedVariable>(name, value));
    const CliResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.said);
  }
  EXPECT_TRUE(json_of({"projects"}).as_array().empty()) << "nothing was read or written";
}

// What scripts read is the same in every language; only the words for people change.
TEST_F(CliLanguage, JsonAndExitStatusesAreTheSameInEveryLanguage) {
  const std::string id = create_cli_project("Lenses");
  ok({"loop", "start", id, "--max", "2"});
  model_.answer(json::quote(R"({"hypothesis": "h"})"));
  ok({"run", id});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"projects", "--json"},
                                             {"show", id, "--json"},
                                             {"disciplines", "--json"},
                                             {"directions", "physics", "--json"},
                                             {"calls", id, "--json", "--fields", "unreadable_lines,torn_tail"},
                                             {"loop", "status", id, "--json", "--fields", "iteration,last_decision"},
                                             {"help", "run", "--json", "--fields", "name,usage"},
                                             {"results", id, "7", "--status", "supported", "--confidence", "0.5"},
                                             {"frobnicate"}}) {
    std::vector<std::string> in_english = args;
    in_english.insert(in_english.begin(), {"--lang", "en"});
    const CliResult zh = cli(args), en = cli(in_english);
    EXPECT_EQ(zh.out, en.out) << args[0];
    EXPECT_EQ(zh.status, en.status) << args[0];
  }
  // The evaluation's reason is for people, its decision a code.
  const json::Object zh = json_of({"loop", "status", id}).as_object().at("evaluation").as_object();
  const json::Object en = json_of({"loop", "status", id, "--lang", "en"}).as_object().at("evaluation").as_object();
  EXPECT_EQ(zh.at("decision"), en.at("decision"));
  EXPECT_EQ(en.at("reason").as_string(), "1 of 2 iterations: continue");
  EXPECT_EQ(zh.at("reason").as_string(), "已有 1 次迭代，未达到迭代上限 2：继续");
}

// Stored times are shown in local time as the language writes them, or as
// stored with --utc.
TEST_F(CliLanguage, TablesShowLocalTimesOrUtcAsStored) {
  const std::string id = create_cli_project("Lenses");
  const std::string stored = "2027-01-04T13:30:05.123456+00:00";
  std::string text = file_text(id);
  const std::string created = project_file(id).at("created_at").as_string();
  text.replace(text.find(created), created.size(), stored);
  kestrova::testing::write_text(home_.projects_dir() / (id + ".json"), text);
  const ScopedVariable zone("TZ", "XST-8");
  EXPECT_NE(ok({"show", id}).find("创建时间        2027-01-04 21:30\n"), std::string::npos);
  const std::string english = ok({"show", id, "--lang", "en"});
  EXPECT_NE(english.find("Created     Jan 4, 2027, 9:30"), std::string::npos) << english;
  EXPECT_NE(english.find("PM\n"), std::string::npos) << english;
  EXPECT_NE(ok({"show", id, "--utc"}).find("创建时间        " + stored + "\n"), std::string::npos);
  EXPECT_NE(ok({"--utc", "--lang", "en", "show", id}).find("Created     " + stored + "\n"), std::string::npos);
  EXPECT_EQ(json_of({"show", id}).as_object().at("project").as_object().at("created_at").as_string(), stored);
}

// Chinese help keeps to the terminal's 80 columns, breaking between
// characters but never before the punctuation that closes a phrase.
TEST(ChineseHelp, WrapsByColumnsAndKeepsPunctuationWithItsText) {
  const std::string text =
      "向模型服务要一次研究迭代（用 --repeat 时连续 N 次，遇到第一次失败即停止），连同调用的收据一起记录；输出结果"
      "行和回答。请求在推理模式的提示之前带上项目的研究记忆，--no-memory 只发送提示。";
  const std::string out = wrapped(text, 4, 40);
  EXPECT_NE(out.find("--repeat 时"), std::string::npos) << "a blank between words is kept";
  std::string joined;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    EXPECT_LE(text::columns(line), 40u) << line;
    EXPECT_TRUE(line.starts_with("    ")) << line;
    for (const char* closing : {"，", "。", "；", "）"}) EXPECT_FALSE(line.substr(4).starts_with(closing)) << line;
    EXPECT_FALSE(line.ends_with("（")) << line;
    joined += line.substr(4);
    start = end + 1;
  }
  // Nothing lost, nothing added.
  std::string all = text;
  std::erase(all, ' ');
  std::erase(joined, ' ');
  EXPECT_EQ(joined, all);
}

// The manual page in Chinese: the same page, its words translated, its
// names, options and JSON members as in English.
TEST(ChineseManual, HeadingsAndTextsTranslatedNamesKept) {
  const std::string english = manual_page("1.0.0", "2026-12-14");
  const std::string chinese = manual_page("1.0.0", "2026-12-14", i18n::Language::Zh);
  for (const char* heading : {".SH NAME\n", ".SH COMMANDS\n", ".SH EXIT STATUS\n"})
    EXPECT_NE(english.find(heading), std::string::npos) << heading;
  for (const char* heading : {".SH 名称\n", ".SH 命令\n", ".SH 退出状态\n", ".SH JSON 输出\n"})
    EXPECT_NE(chinese.find(heading), std::string::npos) << heading;
  EXPECT_EQ(chinese_in(english).empty(), false) << "the English page names 中文 and 使用此配置";
  const auto lines_starting = [](const std::string& page, const std::string& start) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = page.find("\n" + start, at)) != std::string::npos; ++at)
      out.push_back(page.substr(at + 1, page.find('\n', at + 1) - at - 1));
    return out;
  };
  // Synopses, options and sections of commands are the same lines.
  for (const char* start : {".B kestrova\\-cli ", ".SS ", ".B \\-\\-", ".I ~"})
    EXPECT_EQ(lines_starting(chinese, start), lines_starting(english, start)) << start;
}

}  // namespace
}  // namespace kestrova::cli::testing
