#include "desktop/shared/run_signal.h"

#include "research/run_table.h"

namespace kestrova::desktop {

ui::Signal& runs_changed() {
  static ui::Signal& signal = []() -> ui::Signal& {
    // Never destroyed: a run's thread may still raise it while the program ends.
    static auto* s = new ui::Signal;  // NOLINT(cppcoreguidelines-owning-memory)
    research::runs().follow([] { s->raise(); });
    return *s;
  }();
  return signal;
}

std::string runs_under_way_text() {
  const std::size_t n = research::runs().count();
  return n == 0 ? std::string() : "⏳ " + std::to_string(n) + " 次研究进行中";
}

std::string close_question_text() {
  const std::size_t n = research::runs().count();
  return n == 0 ? std::string() : "有 " + std::to_string(n) + " 次研究仍在等待模型回答，关闭将放弃它们";
}

}  // namespace kestrova::desktop
