// How long a command waits for another program to finish changing a project
// (engine/project_lock.h): --wait SECONDS of the commands that change one,
// 30 s by default, said on standard error when the wait begins.
#pragma once

#include <string_view>

namespace kestrova::cli {

class Args;

// Sets the process's lock wait from --wait (the default when not given) and
// makes every wait say on standard error, in one line, which project it waits
// for and how long it may: "kestrova-cli task: waiting for another program to
// finish changing project proj-… (up to 30 s; --wait SECONDS)". A wait that
// ends without the lock throws engine::ProjectBusy, which main reports (exit
// 1). Throws UsageError for a value that is not a number and RefusedError for
// a negative one.
void use_lock_wait(std::string_view command, const Args& args);

}  // namespace kestrova::cli
