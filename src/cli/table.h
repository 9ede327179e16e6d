// The command table of kestrova-cli: every command's arguments, options, help
// text, examples and JSON fields, in one place. The parser, `--help`,
// `help CMD`, `CMD -h`, the command list, the suggestions for typos, the
// manual page and the bash, zsh and fish completions are all made from it
// (the last two at build time, by kestrova-cli-docs).
#pragma once

#include <span>
#include <string_view>

namespace kestrova::cli {

// What a value or an argument completes to in the shells.
enum class Complete {
  None,
  Project,     // the stored projects' ids
  Task,        // the workflow's task ids
  Status,      // "pending", "in_progress", "complete"
  Discipline,  // the catalogue's discipline ids
  Direction,   // the research directions (of the --discipline given, when one is)
  Profile,     // the connection profiles' names
  Command,     // the commands of this table
  File,        // a file name
  Words,       // the fixed words given beside it
};

struct OptionDoc {
  std::string_view name;        // the long name, without "--"
  char short_name = 0;          // 0 when there is none
  std::string_view value = {};  // what the value is called ("N"); empty for an option that takes none
  std::string_view help = {};
  Complete complete = Complete::None;
  std::string_view words = {};  // for Complete::Words: the values, separated by blanks
};

struct ArgDoc {
  std::string_view name;  // "ID"
  std::string_view help;
  Complete complete = Complete::None;
  std::string_view words = {};  // for Complete::Words
};

struct ExampleDoc {
  std::string_view command;  // after "kestrova-cli "
  std::string_view meaning;
};

// What --json prints for a command (or one action of it).
struct JsonDoc {
  std::string_view action;  // the action it belongs to ("status" of loop), "" for the whole command
  std::string_view shape;   // one sentence: "One object." "An array, one object per project."
  std::string_view fields;  // the members of each object, separated by blanks, in the order printed
};

struct CommandDoc {
  std::string_view name;
  std::string_view usage;    // synopsis lines, each after "kestrova-cli "
  std::string_view summary;  // one line for the command list
  std::string_view description;
  std::span<const ArgDoc> args;
  std::span<const OptionDoc> options;  // its own; the common ones (and the model's) are added
  std::span<const ExampleDoc> examples;
  std::span<const JsonDoc> json;
  bool uses_model = false;  // takes --base-url, --model, --profile and --timeout
};

// Every command, in the order the command list shows them.
std::span<const CommandDoc> command_docs();

// The command of that name, or nullptr.
const CommandDoc* find_command_doc(std::string_view name);

// Options every command takes: --help (-h), --json, --fields.
std::span<const OptionDoc> common_options();

// Options of the commands that reach the model service.
std::span<const OptionDoc> model_options();

// The option of that long name that `command` takes (its own, the model's
// when it uses the model, the common ones), or nullptr.
const OptionDoc* find_option(const CommandDoc& command, std::string_view name);
// The same by its one-letter name.
const OptionDoc* find_short_option(const CommandDoc& command, char short_name);

// The JSON that `command` prints for `action` (an action's own, else the
// command's), or nullptr.
const JsonDoc* find_json_doc(const CommandDoc& command, std::string_view action);

struct NamedText {
  std::string_view name;
  std::string_view text;
};

// The environment variables that kestrova-cli reads.
std::span<const NamedText> environment_docs();
// The files it reads and writes, under the data folder ("~/.kestrova-science"
// or $KESTROVA_HOME).
std::span<const NamedText> file_docs();
// Its exit statuses.
std::span<const NamedText> exit_status_docs();
// The manual page's DESCRIPTION, paragraphs separated by blank lines.
std::string_view description_text();

// The statuses a task's progress counts with; any other text is stored as
// given, with a warning (or refused under --strict).
inline constexpr std::string_view kKnownStatuses[] = {"pending", "in_progress", "complete"};

}  // namespace kestrova::cli
