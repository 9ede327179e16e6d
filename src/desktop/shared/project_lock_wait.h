// A change of a project made from a page, under the project's lock, without
// the UI thread ever waiting for that lock.
//
// Every handler that changes a project hands the change to with_project_lock.
// When nobody holds the lock, it is taken on the UI thread and the change runs
// at once, as if nothing stood between. When another program (or another
// change of this one) holds it, the page says so ("⏳ 等待另一个程序完成对该项目的修改…"),
// its buttons take no clicks, and the lock is awaited on a thread of its own
// (ui::wait) while every other page and visit goes on answering; once the lock
// is got, the change runs on the UI thread under it. The wait is bounded by
// engine::lock_wait() (30 s unless the program sets another); when it ends
// without the lock the status says "❌ 项目正被另一个程序占用" and nothing is
// changed.
//
// While the change runs, the project's lock is held for the UI thread
// (engine::ProjectLockScope): the research floor's and the engine's changes
// that take the lock share it, so a change of several locked steps runs whole
// under the one lock, from the first read to the last save.
#pragma once

#include <functional>
#include <string>

#include "i18n/catalogue.h"
#include "ui/page.h"

namespace kestrova::desktop {

// The status texts of the wait, the catalogue's: shown translated.
inline constexpr const char* kLockWaitText = i18n::mark("⏳ 等待另一个程序完成对该项目的修改…");
inline constexpr const char* kLockRefusedText = i18n::mark("❌ 项目正被另一个程序占用");

// Runs change() on the UI thread with the project's lock held for it, at once
// when the lock is free, or after waiting for it as described above. The
// change takes care of its own failures and its status; it and refused own
// what they use, since either may run after the handler has returned (they
// may refer to the visit's widgets, which outlive any wait of the visit).
// While it waits, status shows the waiting text, and the page's shown
// buttons that were not busy are busy, but for those Escape presses (a
// cancel of other work under way). When the wait ends with the lock, status
// shows again what it showed before and change() runs; without the lock,
// refused() runs (the page shows again what is stored, say) and status says
// "❌ 项目正被另一个程序占用"; a failure of the wait itself runs refused() too,
// and is shown as "❌ " and its message. A project that is not there, or whose lock cannot even be
// tried, is left to change(), which meets the same failure and says so in its
// own words. Returns whether change() ran at once. Call on the UI thread, from
// a handler or a continuation of page.
bool with_project_lock(ui::Page& page, ui::Label& status, const std::string& project_id, std::function<void()> change,
                       std::function<void()> refused = {});

}  // namespace kestrova::desktop
