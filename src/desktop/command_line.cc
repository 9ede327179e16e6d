/*
 * Turns a program's arguments into an exit status or leave to go on, and holds the help texts. The
 * arguments are walked twice: the first walk only finds the language, which is then set, and the
 * second sorts out help, version and unknown words, so that a complaint about a bad argument
 * already comes out in the chosen language. The help texts are built by functions for the same
 * reason, as their lookup has to follow the setting of the language. Both programs share one
 * handler and differ only in the record they pass to it.
 */
#include "desktop/command_line.h"

#include <iostream>
#include <string>

#include "common/version.h"
#include "i18n/catalogue.h"
#include "i18n/choice.h"

namespace kestrova::desktop {

namespace {

// The parts of the two programs' help, each a text of the catalogue.
std::string files_and_environment() {
  // Ends inside the environment list with no blank line after it, so that each program's help can
  // append its own variables in the same columns.
  return i18n::tr(
      "Files (all under ~/.kestrova-science, created on demand):\n"
      "  desktop-config.json                  the model-service settings: base URL, API key, model\n"
      "                                       (readable by its owner only)\n"
      "  profiles.json                        the connection profiles of the settings page\n"
      "  language.json                        the language chosen in the navigation bar\n"
      "  projects/<project_id>.json           one research project each\n"
      "  projects/<project_id>/calls.jsonl    the receipts of the project's model calls\n"
      "  projects/<project_id>/micro-loops/<task_id>.jsonl\n"
      "                                       the log of a task's micro-loop\n"
      "\n"
      "Environment:\n"
      "  HOME                                 the home directory that holds ~/.kestrova-science\n"
      "  KESTROVA_LANG                        the language of the pages, en or zh (as --lang)\n"
      "  SSL_CERT_FILE, SSL_CERT_DIR          the certificates trusted for an https model service\n"
      "                                       (the system's trust store when unset)\n");
}

std::string options() {
  // The leading line break closes the environment list that comes before this text in both helps.
  return i18n::tr(
      // TRANSLATORS: written in English; 中文 names the language in its own words.
      "\n"
      "Options:\n"
      "      --lang LANG                      the language of the pages: en (English) or zh (中文);\n"
      "                                       without it, KESTROVA_LANG, then the language last\n"
      "                                       chosen in the navigation bar, then zh\n"
      "  -h, --help                           print this help and exit\n"
      "      --version                        print the version and exit\n");
}

std::string window_help() {
  return i18n::tr(
             // TRANSLATORS: written in English; the window's title is quoted as it reads in Chinese.
             "Usage: kestrova [--lang LANG] [--help | --version]\n"
             "\n"
             "Opens the Kestrova research workbench (科研工作台) in a 1200 x 800 window titled\n"
             "\"Kestrova — 科研工作台\": connect a chat-completions model service, create research\n"
             "projects for a discipline and direction, and run Research Loop iterations. The page in\n"
             "the window is served on a free port of 127.0.0.1 that only the window can use; closing\n"
             "the window ends the program. Without a display, use kestrova-web instead.\n"
             "\n") +
         files_and_environment() +
         i18n::tr("  DISPLAY, WAYLAND_DISPLAY             the display the window opens on\n") + options();
}

std::string browser_help() {
  return i18n::tr(
             // TRANSLATORS: written in English.
             "Usage: kestrova-web [--lang LANG] [--help | --version]\n"
             "\n"
             "Serves the Kestrova research workbench (科研工作台) to a browser at\n"
             "http://127.0.0.1:8080/ until it is stopped (Ctrl-C). It opens no browser: point one\n"
             "at the address it prints. The page answers on this machine only.\n"
             "\n") +
         files_and_environment() +
         i18n::tr(
             "  KESTROVA_TOKEN                       the access token the printed address carries\n"
             "                                       (16 characters at least; a fresh random one\n"
             "                                       for each start when unset)\n") +
         options();
}

}  // namespace

// Holds the function and not its text: a text built here, before main runs, would be fixed before
// the language is known.
const Program kWindowProgram{"kestrova", window_help};
const Program kBrowserProgram{"kestrova-web", browser_help};

std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err) {
  // The language first: whatever is said next is said in it.
  std::optional<std::string_view> lang;
  // Only noted during the walk, because no language is set yet to report it in.
  bool lang_missing = false;
  // Words other than --lang are passed over here and judged in the second walk. The last language
  // given wins: "--lang en --lang=zh" leaves zh.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lang") {
      if (i + 1 < argc) {
        // Takes the next word whatever it looks like: in "--lang --help" the language is "--help",
        // and no help is asked for.
        lang = argv[++i];
      } else {
        lang_missing = true;
      }
    } else if (arg.rfind("--lang=", 0) == 0) {
      // 7 is the length of "--lang=", so "--lang=en" gives "en". "--lang=" gives an empty
      // language, which still counts as one given.
      lang = arg.substr(7);
    }
  }
  try {
    i18n::set_language(i18n::starting_language(lang, false));
  } catch (const i18n::UnknownLanguage& e) {
    // Ends before the second walk, so with both a bad language and a bad argument only the
    // language is reported.
    err << program.name << ": " << e.what() << '\n';
    return 2;
  }
  // Has to follow set_language. "--lang en --lang" sets English first, then ends here with the
  // message in English.
  if (lang_missing) {
    err << program.name << ": " << i18n::tr("--lang needs a language: en or zh") << '\n';
    return 2;
  }
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--lang") {
      // Steps over the language, as the first walk did; otherwise the "en" of "--lang en" would be
      // refused as an unexpected argument. The word exists, since a --lang at the end has already
      // returned 2.
      ++i;
    } else if (arg.rfind("--lang=", 0) != 0) {
      // Chooses the wording only: "-x" is an option, while "-" alone and an empty argument are
      // plain ones. The size test comes first because front() must not be called on an empty view.
      const bool option = arg.size() > 1 && arg.front() == '-';
      err << program.name << ": "
          << i18n::fill(option ? i18n::tr("unknown option '{0}' (it takes only --lang, --help and --version)")
                               : i18n::tr("unexpected argument '{0}' (it takes only --lang, --help and --version)"),
                        {arg})
          << '\n';
      // The first unknown word ends the walk, even after a --help. That is why help and version
      // are only noted in the loop and printed after it.
      return 2;
    }
  }
  if (!help && !version) return std::nullopt;
  if (help) {
    // No line break is added, as the help text brings its own.
    out << program.help();
  } else {
    out << program.name << ' ' << KESTROVA_VERSION << '\n';
  }
  out.flush();
  return 0;
}

std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv) {
  return handle_command_line(program, argc, argv, std::cout, std::cerr);
}

}  // namespace kestrova::desktop
