/*
 * Lays out the help texts from the command table, for one command or for the whole program, and
 * returns them as strings without printing. Names and translated texts are gathered in rows, which
 * two_columns lines up; it leaves the line breaking to wrapped, which in turn asks line_pieces
 * where a word may be split. Widths are counted in terminal columns, not bytes, because a Chinese
 * character takes three bytes in UTF-8 but two columns. Text that skips these helpers would lose
 * its alignment in Chinese.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// A text of the command table in the interface language.
std::string said(std::string_view text) { return text.empty() ? std::string() : i18n::tr(i18n::language(), text); }

// The byte length of the UTF-8 character at the start of s (1 for a byte
// that starts none).
std::size_t character_length(std::string_view s) {
  // The lead byte tells the length: 0xEF, which starts "，", gives 3. A stray continuation byte
  // counts as 1, so the caller still moves forward, and the minimum keeps a character cut off at
  // the end within the string.
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, s.size());
}

// Chinese punctuation that never starts a line, and that never ends one.
constexpr std::string_view kNoLineStart[] = {"，", "。", "、", "；", "：", "？", "！",
                                             "）", "》", "」", "』", "”",  "’",  "…"};
constexpr std::string_view kNoLineEnd[] = {"（", "《", "「", "『", "“", "‘"};

// Compares whole characters, as an entry is several bytes long. The empty `before` at the start of
// a word matches none.
bool one_of(std::string_view c, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

}  // namespace

// Finds the places where a word without blanks may be broken: next to a character two columns
// wide, unless punctuation forbids it. "用model，好" gives "用", "model，" and "好", since the comma may
// not start a line. A word of narrow characters stays whole. The pieces are views into `word` and
// joined give it back.
std::vector<std::string_view> line_pieces(std::string_view word) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::string_view before;
  for (std::size_t i = 0; i < word.size();) {
    const std::string_view c = word.substr(i, character_length(word.substr(i)));
    if (i > start && (text::columns(before) == 2 || text::columns(c) == 2) && !one_of(c, kNoLineStart) &&
        !one_of(before, kNoLineEnd)) {
      out.push_back(word.substr(start, i - start));
      start = i;
    }
    before = c;
    i += c.size();
  }
  out.push_back(word.substr(start));
  return out;
}

namespace {

// Rows of a name and its text, the texts lined up after the widest name.
std::string two_columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t widest = 0;
  for (const auto& [name, text] : rows) widest = std::max(widest, text::columns(name));
  // The cap keeps one very long name from pushing all the texts to the right.
  widest = std::min<std::size_t>(widest, 28);
  std::string out;
  for (const auto& [name, text] : rows) {
    // Two blanks stand before the name and at least two after it. If the widest name has 10
    // columns, texts start at column 14; a name of 6 is followed by 6 blanks, and 2 + 6 + 6 is 14
    // again.
    const std::size_t indent = 2 + widest + 2;
    std::string body = wrapped(text, indent);
    // wrapped indents its first line too, but there the name and its padding take that room. Even
    // an empty text yields an indented line, so there is always enough to erase.
    body.erase(0, indent);
    out += "  " + name;
    // A name over the cap stands on a line of its own, and its text begins on the next.
    if (text::columns(name) > widest)
      out += "\n" + std::string(indent, ' ');
    else
      out += std::string(widest - text::columns(name) + 2, ' ');
    out += body;
  }
  return out;
}

// Rows are appended, so command_help can put a command's own options, those of the model and the
// common ones into one table with a shared width.
void add_options(std::vector<std::pair<std::string, std::string>>& rows, std::span<const OptionDoc> options) {
  for (const OptionDoc& o : options) rows.emplace_back(option_label(o), said(o.help));
}

}  // namespace

// Fills lines up to `width` columns, `indent` included. Blank lines separate paragraphs and are
// kept, while a single line break counts as a blank. With indent 2 and width 20, "alpha beta"
// reaches column 12; "completion" would need 12 + 1 + 10 = 23 and moves to the next line.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t start = 0;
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
      const std::size_t q = std::min(paragraph.find_first_of(" \n", p), paragraph.size());
      const std::string_view word = paragraph.substr(p, q - p);
      p = q + 1;
      if (word.empty()) continue;
      bool blank = !first;  // words are set apart by a blank, pieces of one word are not
      for (std::string_view piece : line_pieces(word)) {
        const std::size_t piece_width = text::columns(piece);
        // `first` means that the line is still empty. A piece wider than the whole line is
        // therefore placed there uncut, and no empty line is put out before it.
        if (!first && used + (blank ? 1 : 0) + piece_width > width) {
          out += line + "\n";
          line.assign(indent, ' ');
          used = indent;
          first = true;
          blank = false;
        }
        if (blank) {
          line += ' ';
          ++used;
        }
        line += piece;
        used += piece_width;
        first = false;
        blank = false;
      }
    }
    out += line + "\n";
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

// Gives, for a short name 'o', the name "out" and the value "FILE", the label "-o, --out FILE". A
// zero `short_name` means that there is none.
std::string option_label(const OptionDoc& option) {
  std::string out = option.short_name ? std::string("-") + option.short_name + ", " : std::string();
  out += "--" + std::string(option.name);
  if (!option.value.empty()) out += " " + std::string(option.value);
  return out;
}

std::string command_help(const CommandDoc& command) {
  // The synopsis: "usage: kestrova-cli ...", each further line lined up under the first.
  const std::string head = i18n::tr("usage: ");
  std::string out = head;
  std::string_view usage = command.usage;
  for (bool first = true; !usage.empty(); first = false) {
    const std::size_t nl = usage.find('\n');
    const std::string_view line = usage.substr(0, nl);
    // A line that starts with blanks goes on with the one before it.
    const std::string lead = line.starts_with(" ") ? std::string(text::columns(head) + 12, ' ') : "kestrova-cli ";
    // Each usage line must hold something other than blanks: with nothing found, substr would be
    // given npos and throw.
    out += (first ? "" : std::string(text::columns(head), ' ')) + lead +
           std::string(line.substr(line.find_first_not_of(' '))) + "\n";
    usage = nl == std::string_view::npos ? std::string_view() : usage.substr(nl + 1);
  }
  out += "\n" + wrapped(said(command.description), 0);
  if (!command.args.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ArgDoc& a : command.args) rows.emplace_back(std::string(a.name), said(a.help));
    out += "\n" + i18n::tr("Arguments:") + "\n" + two_columns(rows);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  add_options(rows, command.options);
  // Connection options are listed just for commands that use the model.
  if (command.uses_model) add_options(rows, model_options());
  add_options(rows, common_options());
  out += "\n" + i18n::tr("Options:") + "\n" + two_columns(rows);
  if (!command.examples.empty()) {
    out += "\n" + i18n::tr("Examples:") + "\n";
    for (const ExampleDoc& e : command.examples) {
      // An example that already names the program, such as a pipe starting with another command,
      // is printed as it stands; others get the program name put in front.
      const bool whole = e.command.find("kestrova-cli ") != std::string_view::npos;
      out += "  " + std::string(whole ? "" : "kestrova-cli ") + std::string(e.command) + "\n" +
             wrapped(said(e.meaning), 6);
    }
  }
  if (!command.json.empty()) {
    out += "\n" + i18n::tr("With --json:") + "\n";
    for (const JsonDoc& j : command.json) {
      // Where the JSON differs by action, the action leads the entry. It is joined on before
      // wrapping, so that its width counts.
      const std::string head_of = j.action.empty() ? std::string() : std::string(j.action) + ": ";
      out += wrapped(head_of + i18n::fill(i18n::tr("{0} Members: {1}."), {said(j.shape), j.fields}), 2);
    }
  }
  return out;
}

std::string overall_help() {
  std::string out =
      i18n::tr("usage: kestrova-cli COMMAND [ARGUMENTS] [OPTIONS]") + "\n\n" + i18n::tr("Commands:") + "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandDoc& c : command_docs()) rows.emplace_back(std::string(c.name), said(c.summary));
  out += two_columns(rows);
  // Without this the commands would be listed again among the options, and their names would set
  // the column width there.
  rows.clear();
  add_options(rows, common_options());
  rows.emplace_back("--version", i18n::tr("Print the program's version and exit."));
  out += "\n" + i18n::tr("Every command takes:") + "\n" + two_columns(rows);
  out += "\n" + i18n::tr(
                    "'kestrova-cli help COMMAND' (or COMMAND --help) explains a command, its options and examples;\n"
                    "man kestrova-cli has it all, with the environment, the files and the JSON output.\n");
  out += "\n" + i18n::tr(
                    "Exit status: 0 success, 1 the operation failed, 2 wrong usage, 3 a run got no structured answer\n"
                    "(the model answered in prose; nothing was recorded, the call's receipt keeps the answer).\n");
  return out;
}

}  // namespace kestrova::cli
