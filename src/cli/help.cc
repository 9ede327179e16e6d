/*
 * Builds the help texts as strings from the command table and prints nothing itself. command_help
 * and overall_help collect rows of a label and its text, and two_columns sets them side by side,
 * with wrapped breaking the long texts. Widths are counted in characters rather than bytes, so the
 * columns also line up for text beyond ASCII. The rows hold views of the help texts, so the
 * table's text must outlive the call.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

namespace kestrova::cli {

namespace {

// Counts the bytes that do not continue a UTF-8 sequence: "≥" is three bytes, two of them of the
// form 10xxxxxx, and counts as 1. A character that fills two terminal columns also counts as 1.
std::size_t width_of(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Rows of a name and its text, the texts lined up after the widest name.
std::string two_columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
  std::size_t widest = 0;
  for (const auto& [name, text] : rows) widest = std::max(widest, width_of(name));
  // Caps the name column so that one long label does not squeeze all the texts to the right.
  widest = std::min<std::size_t>(widest, 28);
  std::string out;
  for (const auto& [name, text] : rows) {
    // Two blanks, the name column, two blanks. With widest 28 the texts start after 32 characters;
    // a name of 10 gets 28 - 10 + 2 = 20 blanks behind it, and 2 + 10 + 20 = 32.
    const std::size_t indent = 2 + widest + 2;
    std::string body = wrapped(text, indent);
    // wrapped indents the first line too; that indent is cut off because the name stands there.
    body.erase(0, indent);
    out += "  " + name;
    // A name past the cap keeps its own line, and its text starts on the next one at the same
    // indent.
    if (width_of(name) > widest)
      out += "\n" + std::string(indent, ' ');
    else
      out += std::string(widest - width_of(name) + 2, ' ');
    out += body;
  }
  return out;
}

void add_options(std::vector<std::pair<std::string, std::string_view>>& rows, std::span<const OptionDoc> options) {
  for (const OptionDoc& o : options) rows.emplace_back(option_label(o), o.help);
}

}  // namespace

std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  // With <= an empty text still gives one line, the indent and a line end, which two_columns needs
  // to end its row.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    const std::string_view paragraph =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty()) out += "\n";
    std::string line(indent, ' ');
    std::size_t used = indent;
    bool first = true;
    std::size_t p = 0;
    while (p < paragraph.size()) {
      // A single line break counts as a blank, so text is refilled whatever its line breaks in the
      // table.
      const std::size_t q = std::min(paragraph.find_first_of(" \n", p), paragraph.size());
      const std::string_view word = paragraph.substr(p, q - p);
      p = q + 1;
      // Two separators in a row give an empty word; skipping it folds runs of blanks into one.
      if (word.empty()) continue;
      // The width includes the indent. At used 75 and width 80 a word of 4 fits (75 + 1 + 4 = 80)
      // and one of 5 moves down. A word too long for any line is not split: it stands alone and
      // runs over.
      if (!first && used + 1 + width_of(word) > width) {
        out += line + "\n";
        line.assign(indent, ' ');
        used = indent;
        first = true;
      }
      if (!first) {
        line += ' ';
        ++used;
      }
      line += word;
      used += width_of(word);
      first = false;
    }
    out += line + "\n";
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::string option_label(const OptionDoc& option) {
  // A zero short_name means the option has only its long form.
  std::string out = option.short_name ? std::string("-") + option.short_name + ", " : std::string();
  out += "--" + std::string(option.name);
  if (!option.value.empty()) out += " " + std::string(option.value);
  return out;
}

std::string command_help(const CommandDoc& command) {
  std::string out = "usage: ";
  std::string_view usage = command.usage;
  for (bool first = true; !usage.empty(); first = false) {
    const std::size_t nl = usage.find('\n');
    const std::string_view line = usage.substr(0, nl);
    // A line that starts with blanks goes on with the one before it.
    const std::string lead = line.starts_with(" ") ? "                   " : "kestrova-cli ";
    // The first line follows "usage: " and later ones get 7 blanks, the width of that word. Each
    // is a further form of the command and repeats the program name, except a continuation, which
    // gets 19 blanks in its place.
    out += (first ? "" : "       ") + lead + std::string(line.substr(line.find_first_not_of(' '))) + "\n";
    usage = nl == std::string_view::npos ? std::string_view() : usage.substr(nl + 1);
  }
  out += "\n" + wrapped(command.description, 0);
  if (!command.args.empty()) {
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const ArgDoc& a : command.args) rows.emplace_back(std::string(a.name), a.help);
    out += "\nArguments:\n" + two_columns(rows);
  }
  // The command's own options come first, then those of the model connection if it uses the model,
  // then the common ones.
  std::vector<std::pair<std::string, std::string_view>> rows;
  add_options(rows, command.options);
  if (command.uses_model) add_options(rows, model_options());
  add_options(rows, common_options());
  out += "\nOptions:\n" + two_columns(rows);
  if (!command.examples.empty()) {
    out += "\nExamples:\n";
    for (const ExampleDoc& e : command.examples) {
      // An example that already names the program, such as one with a pipe in front, is printed as
      // it stands; the others get the name put before them.
      const bool whole = e.command.find("kestrova-cli ") != std::string_view::npos;
      out += "  " + std::string(whole ? "" : "kestrova-cli ") + std::string(e.command) + "\n" + wrapped(e.meaning, 6);
    }
  }
  if (!command.json.empty()) {
    out += "\nWith --json:\n";
    for (const JsonDoc& j : command.json) {
      const std::string head = j.action.empty() ? std::string() : std::string(j.action) + ": ";
      out += wrapped(head + std::string(j.shape) + " Members: " + std::string(j.fields) + ".", 2);
    }
  }
  return out;
}

std::string overall_help() {
  std::string out = "usage: kestrova-cli COMMAND [ARGUMENTS] [OPTIONS]\n\nCommands:\n";
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const CommandDoc& c : command_docs()) rows.emplace_back(std::string(c.name), c.summary);
  out += two_columns(rows);
  rows.clear();
  add_options(rows, common_options());
  // Added by hand, since this row does not come from common_options().
  rows.emplace_back("--version", "Print the program's version and exit.");
  out += "\nEvery command takes:\n" + two_columns(rows);
  out +=
      "\n'kestrova-cli help COMMAND' (or COMMAND --help) explains a command, its options and examples;\n"
      "man kestrova-cli has it all, with the environment, the files and the JSON output.\n";
  out +=
      "\nExit status: 0 success, 1 the operation failed, 2 wrong usage, 3 a run got no structured answer\n"
      "(the model answered in prose; nothing was recorded, the call's receipt keeps the answer).\n";
  return out;
}

}  // namespace kestrova::cli
