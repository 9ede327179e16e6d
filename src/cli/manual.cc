#include "cli/manual.h"

#include "cli/help.h"
#include "cli/table.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// The page is written in one language, not necessarily the interface's.
thread_local i18n::Language page_language = i18n::Language::En;

// A text of the command table in the page's language.
std::string said(std::string_view text) { return text.empty() ? std::string() : i18n::tr(page_language, text); }

// A section's heading, translated.
std::string section(const std::string& heading) { return ".SH " + heading + "\n"; }

// Roff text with a break point (\:) wherever a line may end inside a word:
// roff breaks lines at blanks only, and Chinese has none.
std::string breakable(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::vector<std::string_view> pieces = line_pieces(std::string_view(text).substr(start, end - start));
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? "\\:" : "") + std::string(pieces[i]);
    if (end < text.size()) out += text[end];
    start = end + 1;
  }
  return out;
}

// Text as roff shows it literally: backslashes and hyphens escaped, and no
// line that starts with a control character.
std::string roff_escaped(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    line_start = c == '\n';
  }
  return out;
}

// Roff of this page's own, with the break points of a Chinese text.
std::string page_roff(const std::string& text) { return page_language == i18n::Language::Zh ? breakable(text) : text; }

// Text as roff shows it literally, with the break points of a Chinese text.
std::string roff(std::string_view text) { return page_roff(roff_escaped(text)); }

// Paragraphs separated by ".PP".
std::string paragraphs(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find("\n\n", start);
    out += roff(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)) + "\n";
    if (end == std::string_view::npos) break;
    out += ".PP\n";
    start = end + 2;
  }
  return out;
}

std::string option_item(const OptionDoc& o) {
  std::string out = ".TP\n.B ";
  if (o.short_name) out += "\\-" + std::string(1, o.short_name) + ", ";
  out += "\\-\\-" + roff(o.name);
  if (!o.value.empty()) out += " \\fI" + roff(o.value) + "\\fR";
  return out + "\n" + roff(said(o.help)) + "\n";
}

}  // namespace

std::string manual_page(std::string_view version, std::string_view date, i18n::Language language) {
  page_language = language;
  std::string out = ".TH KESTROVA\\-CLI 1 \"" + std::string(date) + "\" \"kestrova " + std::string(version) + "\" \"" +
                    i18n::tr(page_language, "User Commands") + "\"\n";
  out += ".\\\" Made by kestrova-cli-docs from the command table (src/cli/table.cc); do not edit.\n";
  // Chinese has no blanks to stretch: its lines are set flush left.
  if (page_language == i18n::Language::Zh) out += ".ad l\n";
  out += section(i18n::trc(page_language, "manual page", "NAME")) + "kestrova\\-cli \\- " +
         roff(i18n::tr(page_language, "the Kestrova research workbench from the command line")) + "\n";
  out += section(i18n::trc(page_language, "manual page", "SYNOPSIS")) + ".B kestrova\\-cli\n.I " +
         i18n::tr(page_language, "command") + "\n.RI [ " + i18n::tr(page_language, "arguments") + " ]\n.RI [ " +
         i18n::tr(page_language, "options") + " ]\n.br\n.B kestrova\\-cli help\n.RI [ " +
         i18n::tr(page_language, "command") + " ]\n";
  out += section(i18n::trc(page_language, "manual page", "DESCRIPTION")) + paragraphs(said(description_text()));
  out += section(i18n::trc(page_language, "manual page", "COMMANDS"));
  for (const CommandDoc& c : command_docs()) {
    out += ".SS " + roff(c.name) + "\n";
    std::string_view usage = c.usage;
    while (!usage.empty()) {
      const std::size_t nl = usage.find('\n');
      std::string_view line = usage.substr(0, nl);
      // A line that starts with blanks goes on with the one before it.
      const bool goes_on = line.starts_with(" ");
      while (line.starts_with(" ")) line.remove_prefix(1);
      if (goes_on && out.ends_with("\n.br\n")) out.resize(out.size() - 4);
      out += goes_on ? roff(line) + "\n.br\n" : ".B kestrova\\-cli " + roff(line) + "\n.br\n";
      usage = nl == std::string_view::npos ? std::string_view() : usage.substr(nl + 1);
    }
    out += ".PP\n" + paragraphs(said(c.description));
    if (!c.args.empty()) {
      for (const ArgDoc& a : c.args) out += ".TP\n.I " + roff(a.name) + "\n" + roff(said(a.help)) + "\n";
    }
    for (const OptionDoc& o : c.options) out += option_item(o);
    if (c.uses_model)
      out += ".PP\n" +
             page_roff(i18n::tr(page_language, "It also takes the model options (see \\fBMODEL OPTIONS\\fR).")) + "\n";
  }
  out += section(i18n::trc(page_language, "manual page", "OPTIONS FOR EVERY COMMAND"));
  for (const OptionDoc& o : common_options()) out += option_item(o);
  out += ".TP\n.B \\-\\-version\n" +
         page_roff(i18n::tr(page_language, "(as the only argument) Print the program's version.")) + "\n";
  out += section(i18n::trc(page_language, "manual page", "MODEL OPTIONS")) +
         page_roff(i18n::tr(page_language, "The commands that reach the model service (run, config show) take:")) +
         "\n";
  for (const OptionDoc& o : model_options()) out += option_item(o);
  out +=
      ".PP\n" +
      page_roff(i18n::tr(page_language,
                         "Each value comes from the first of: its flag; the profile --profile names; its environment "
                         "variable; the profile KESTROVA_PROFILE names; the settings file; the default. "
                         "\\fBkestrova\\-cli config show\\fR names the source of each.")) +
      "\n";
  out += section(i18n::trc(page_language, "manual page", "ENVIRONMENT"));
  for (const NamedText& e : environment_docs()) out += ".TP\n.B " + roff(e.name) + "\n" + roff(said(e.text)) + "\n";
  out += section(i18n::trc(page_language, "manual page", "FILES"));
  for (const NamedText& f : file_docs()) out += ".TP\n.I " + roff(f.name) + "\n" + roff(said(f.text)) + "\n";
  out += section(i18n::trc(page_language, "manual page", "JSON OUTPUT")) +
         page_roff(
             i18n::tr(page_language,
                      "With \\fB\\-\\-json\\fR every command prints one line of JSON (run: one line per run) holding "
                      "the members below, in this order; \\fB\\-\\-fields\\fR keeps the ones named. Members are only "
                      "ever added, at the end.")) +
         "\n";
  for (const CommandDoc& c : command_docs())
    for (const JsonDoc& j : c.json) {
      out += ".TP\n.B " + roff(c.name) + (j.action.empty() ? "" : " " + roff(j.action)) + "\n";
      out +=
          roff(said(j.shape)) + "\n.br\n" + i18n::tr(page_language, "Members:") + " \\fB" + roff(j.fields) + "\\fR\n";
    }
  out += section(i18n::trc(page_language, "manual page", "EXIT STATUS"));
  for (const NamedText& s : exit_status_docs()) out += ".TP\n.B " + roff(s.name) + "\n" + roff(said(s.text)) + "\n";
  out += section(i18n::trc(page_language, "manual page", "EXAMPLES"));
  for (const CommandDoc& c : command_docs())
    for (const ExampleDoc& e : c.examples) {
      const bool whole = e.command.find("kestrova-cli ") != std::string_view::npos;
      out += ".TP\n.B " + roff(std::string(whole ? "" : "kestrova-cli ") + std::string(e.command)) + "\n" +
             roff(said(e.meaning)) + "\n";
    }
  out += section(i18n::trc(page_language, "manual page", "SEE ALSO")) + ".BR kestrova (1),\n.BR kestrova\\-web (1)\n";
  return out;
}

}  // namespace kestrova::cli
