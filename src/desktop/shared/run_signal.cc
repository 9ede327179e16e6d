/*
 * Ties the run table to the pages through one process-wide signal, and words the table's current
 * count afresh at each call.
 */
#include "desktop/shared/run_signal.h"

#include "i18n/catalogue.h"
#include "research/run_table.h"

namespace kestrova::desktop {

ui::Signal& runs_changed() {
  static ui::Signal& signal = []() -> ui::Signal& {
    // Never destroyed: a run's thread may still raise it while the program ends.
    static auto* s = new ui::Signal;  // NOLINT(cppcoreguidelines-owning-memory)
    // Registered inside the initializer of a function-local static, so it happens once however
    // many callers come, and before the first of them gets the signal.
    research::runs().follow([] { s->raise(); });
    return *s;
  }();
  return signal;
}

std::string runs_under_way_text() {
  const std::size_t n = research::runs().count();
  if (n == 0) return {};
  return i18n::fill(i18n::trn("⏳ {0} 次研究进行中", "⏳ {0} 次研究进行中", static_cast<long>(n)), {std::to_string(n)});
}

std::string close_question_text() {
  const std::size_t n = research::runs().count();
  if (n == 0) return {};
  return i18n::fill(i18n::trn("有 {0} 次研究仍在等待模型回答，关闭将放弃它们",
                              "有 {0} 次研究仍在等待模型回答，关闭将放弃它们", static_cast<long>(n)),
                    {std::to_string(n)});
}

}  // namespace kestrova::desktop
