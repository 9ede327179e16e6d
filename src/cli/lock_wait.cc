/*
 * Turns --wait into the bound of an engine::LockWait, adds a callback that prints the waiting
 * line, and hands both to the engine, which calls back when a wait begins.
 */
#include "cli/lock_wait.h"

#include <chrono>
#include <cmath>
#include <string>

#include "cli/args.h"
#include "cli/output.h"
#include "common/json_write.h"
#include "engine/project_lock.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

void use_lock_wait(std::string_view command, const Args& args) {
  engine::LockWait wait;
  if (const std::optional<std::string> given = args.value("wait")) {
    const double seconds = parse_real(*given, "--wait");
    // Up to a day: no change of a project takes longer.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400)
      throw RefusedError(i18n::fill(i18n::tr("--wait must be a number of seconds from 0 to 86400, not {0}"),
                                    {json::real_text(seconds)}));
    // Rounded to the nearest millisecond: 0.25 gives 250, and 0.0004 gives 0.
    wait.bound = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  // The callback holds its own copy of the command name, because it runs after this function has
  // returned and the caller's view may be gone.
  wait.waiting = [name = std::string(command)](std::string_view project_id, std::chrono::milliseconds bound) {
    print_error("kestrova-cli " + name + ": " +
                i18n::fill(i18n::tr("waiting for another program to finish changing project {0} (up to {1} s; --wait "
                                    "SECONDS)"),
                           {terminal_text(project_id), engine::wait_seconds_text(bound)}) +
                "\n");
  };
  engine::set_lock_wait(std::move(wait));
}

}  // namespace kestrova::cli
