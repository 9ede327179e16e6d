/*
 * Runs a change at once when the lock can be taken, else parks it in the continuations of a
 * ui::wait. The list of buttons made busy is copied into both continuations, so whichever one runs
 * frees exactly those.
 */
#include "desktop/shared/project_lock_wait.h"

#include <exception>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "engine/project_lock.h"
#include "research/project_change.h"
#include "ui/waiting.h"

namespace kestrova::desktop {

namespace {

// Makes the page's shown buttons busy, but for those already busy and those
// Escape presses; returns those it made busy.
std::vector<ui::Button*> hold_buttons(ui::Page& page) {
  std::vector<ui::Button*> held;
  for (const std::unique_ptr<ui::Widget>& w : page.widgets()) {
    if (w->kind() != ui::Widget::Kind::Button) continue;
    auto& button = static_cast<ui::Button&>(*w);
    // A button that is already busy stays off the list, so release_buttons cannot clear a state
    // that other work set.
    if (button.busy() || button.hidden() || button.escape()) continue;
    button.set_busy(true);
    held.push_back(&button);
  }
  return held;
}

void release_buttons(const std::vector<ui::Button*>& held) {
  for (ui::Button* button : held) button->set_busy(false);
}

std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure";
  }
}

}  // namespace

bool with_project_lock(ui::Page& page, ui::Label& status, const std::string& project_id, std::function<void()> change,
                       std::function<void()> refused) {
  // The outer value: whether the lock could be tried; the inner: the lock.
  std::optional<std::optional<engine::ProjectLock>> tried;
  try {
    research::require_project(project_id);
    tried.emplace(engine::ProjectLock::try_lock(project_id));
  } catch (const std::exception&) {
    // Runs with no lock scope; since this is inside the handler, what change() throws goes on to
    // the caller.
    change();
    return true;
  }
  if (*tried) {
    const engine::ProjectLockScope scope(std::move(**tried));
    change();
    return true;
  }
  // Must be read before the waiting text replaces it.
  const std::string before = status.text();
  status.set_text(i18n::tr(kLockWaitText));
  const std::vector<ui::Button*> held = hold_buttons(page);
  // A copy, because refused itself is moved into the first continuation and the failure
  // continuation needs it too.
  std::function<void()> failed = refused;
  ui::wait(
      page,
      [project_id, bound = engine::lock_wait().bound](const std::stop_token& stop) {
        return engine::ProjectLock::wait_for(project_id, bound, stop);
      },
      [&status, before, held, change = std::move(change),
       refused = std::move(refused)](std::optional<engine::ProjectLock> got) {
        release_buttons(held);
        if (!got) {
          // Runs before the status is set, so the refusal text replaces whatever refused() writes
          // there.
          if (refused) refused();
          status.set_text(i18n::tr(kLockRefusedText));
          return;
        }
        // Restored before change() runs, so that a status set by the change stays.
        status.set_text(before);
        const engine::ProjectLockScope scope(std::move(*got));
        change();
      },
      [&status, held, failed = std::move(failed)](const std::exception_ptr& failure) {
        release_buttons(held);
        if (failed) failed();
        status.set_text(std::string("❌ ") + message_of(failure));
      });
  return false;
}

}  // namespace kestrova::desktop
