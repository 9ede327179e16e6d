// The Markdown report, in English and in Chinese, on arbitrary text from a
// model or a researcher: the input is the project's title and an iteration's
// selected hypothesis. Each shows on its own line of the report, and on that
// line no character that would open markup stands unescaped: no HTML but the
// line breaks the report writes, no link, image, code span, emphasis or bare
// address, no entity but the blanks it writes as entities.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "engine/loop_engine.h"
#include "engine/markdown_report.h"
#include "engine/workflow.h"
#include "fuzz_home.h"
#include "i18n/catalogue.h"

namespace engine = kestrova::engine;
using kestrova::fuzzing::fail;

namespace {

// The line of the report that starts with `prefix`, without the prefix.
std::string_view line_after(std::string_view report, std::string_view prefix) {
  const std::size_t at = report.find(prefix);
  if (at == std::string_view::npos) fail("the report lacks a line it always has");
  const std::size_t from = at + prefix.size();
  return report.substr(from, report.find('\n', from) - from);
}

void check_inert(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;  // the escaped character stands for itself
    } else if (line.substr(i, 4) == "<br>") {
      i += 3;
    } else if (line.substr(i, 5) == "&#32;") {
      i += 4;  // a leading blank, which would otherwise indent the line into code
    } else if (c == '\r' || c == '<' || c == '>' || c == '[' || c == ']' || c == '`' || c == '*' || c == '~') {
      fail("markup left unescaped in a line of model text");
    } else if (c == '&' && i + 1 < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '#')) {
      fail("an entity left unescaped in a line of model text");
    } else if (c == ':' && line.substr(i + 1, 2) == "//") {
      fail("a bare address left unescaped in a line of model text");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  engine::LoopEngine loop;
  std::optional<engine::ProjectState> project;
  try {
    project = engine::WorkflowEngine().create("physics", "optics", text.empty() ? "t" : text);
    loop.start_loop(*project, loop.create_config(5));
    loop.run_iteration(*project, text);
  } catch (const std::exception&) {
    return 0;  // text the engine refuses (not UTF-8) never reaches a report
  }
  const std::string report = engine::markdown_report(*project);
  if (!text.empty()) check_inert(line_after(report, "# "));
  check_inert(line_after(report, "- Selected hypothesis: "));
  // The report of a project in Chinese writes the same values.
  const std::string chinese = engine::markdown_report(*project, {}, kestrova::i18n::Language::Zh);
  if (!text.empty()) check_inert(line_after(chinese, "# "));
  check_inert(
      line_after(chinese, "- " + kestrova::i18n::trc(kestrova::i18n::Language::Zh, "report", "Selected hypothesis") +
                              kestrova::i18n::trc(kestrova::i18n::Language::Zh, "report", ": ")));
  return 0;
}
