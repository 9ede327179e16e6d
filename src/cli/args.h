// The command line of one subcommand: its options and positional arguments.
//
// The options are those the command table gives the command (cli/table.h).
// They take the usual forms ("--max 5", "--max=5", "-n 5", "-n5"), may stand
// before or after the positional arguments, and "--" ends them. A long
// option is known by its whole name only: an abbreviation is refused, so a
// script's "--js" never turns into another option when one is added.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

// The command line was not used as the subcommand's usage says. Exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refused request that the engine would have accepted (an unknown task id,
// a phase that cannot advance). Exit status 1, like every other failure.
class RefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandDoc;

class Args {
 public:
  // Parses argv[1..] against the command's options. Throws UsageError for an
  // unknown option (suggesting the nearest known ones), a missing value, a
  // value given to an option that takes none, or an option value or
  // positional argument that is not valid UTF-8 (naming the option, or the
  // argument by its place after the subcommand).
  static Args parse(std::span<char* const> argv, const CommandDoc& command);

  bool help() const { return has("help"); }
  bool has(std::string_view name) const;
  // The last value given for the option.
  std::optional<std::string> value(std::string_view name) const;
  // Every value given for the option, in order.
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::string>& positional() const { return positional_; }

  // Throws UsageError unless exactly `count` positional arguments were given.
  void expect_positional(std::size_t count) const;
  // The option's value; UsageError when it was not given.
  std::string required(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

// "unexpected argument 'x'", for a command given one argument too many.
UsageError unexpected_argument(std::string_view argument);

// A whole decimal number; UsageError naming `what` otherwise.
std::int64_t parse_integer(std::string_view text, std::string_view what);
// A decimal real number; UsageError naming `what` otherwise.
double parse_real(std::string_view text, std::string_view what);

}  // namespace kestrova::cli
