// Runs a step that might hang or must not disturb the test process (resource
// limits, signals) in a forked child.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::testing {

// Runs fn in a child process and returns the text it returned (an escaping
// exception becomes "exception: " + its what()). No value when the child did
// not finish within `bound`; it is killed then, so a hang fails the test
// instead of stalling it.
std::optional<std::string> run_in_child(std::chrono::milliseconds bound, const std::function<std::string()>& fn);

}  // namespace kestrova::testing
