/*
 * Holds the help texts of the two programs and answers requests for help or the version. Each help
 * text joins a usage part of its own with blocks that both share. handle_command_line checks the
 * arguments first and prints the answer only when all are accepted; it returns an exit status, or
 * nullopt to carry on.
 */
#include "desktop/command_line.h"

#include <iostream>
#include <string>

#include "common/version.h"

namespace kestrova::desktop {

namespace {

// Ends inside the Environment section, so that each program can append its own variables before
// kOptions, whose leading newline closes the section.
constexpr std::string_view kFilesAndHome =
    "Files (all under ~/.kestrova-science, created on demand):\n"
    "  desktop-config.json                  the model-service settings: base URL, API key, model\n"
    "                                       (readable by its owner only)\n"
    "  projects/<project_id>.json           one research project each\n"
    "  projects/<project_id>/micro-loops/<task_id>.jsonl\n"
    "                                       the log of a task's micro-loop\n"
    "\n"
    "Environment:\n"
    "  HOME                                 the home directory that holds ~/.kestrova-science\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR          the certificates trusted for an https model service\n"
    "                                       (the system's trust store when unset)\n";

constexpr std::string_view kOptions =
    "\n"
    "Options:\n"
    "  -h, --help                           print this help and exit\n"
    "      --version                        print the version and exit\n";

const std::string kWindowHelp =
    std::string(
        "Usage: kestrova [--help | --version]\n"
        "\n"
        "Opens the Kestrova research workbench (科研工作台) in a 1200 x 800 window titled\n"
        "\"Kestrova — 科研工作台\": connect a chat-completions model service, create research\n"
        "projects for a discipline and direction, and run Research Loop iterations. The page in\n"
        "the window is served on a free port of 127.0.0.1 that only the window can use; closing\n"
        "the window ends the program. Without a display, use kestrova-web instead.\n"
        "\n") +
    std::string(kFilesAndHome) + "  DISPLAY, WAYLAND_DISPLAY             the display the window opens on\n" +
    std::string(kOptions);

const std::string kBrowserHelp =
    std::string(
        "Usage: kestrova-web [--help | --version]\n"
        "\n"
        "Serves the Kestrova research workbench (科研工作台) to a browser at\n"
        "http://127.0.0.1:8080/ until it is stopped (Ctrl-C). It opens no browser: point one\n"
        "at the address it prints. The page answers on this machine only.\n"
        "\n") +
    std::string(kFilesAndHome) +
    "  KESTROVA_TOKEN                       the access token the printed address carries\n"
    "                                       (16 characters at least; a fresh random one\n"
    "                                       for each start when unset)\n" +
    std::string(kOptions);

}  // namespace

// A Program only views its help text, so the strings must be defined above: such objects in one
// unit are initialized in order of definition, and a view taken earlier would read a string not
// yet constructed.
const Program kWindowProgram{"kestrova", kWindowHelp};
const Program kBrowserProgram{"kestrova-web", kBrowserHelp};

std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err) {
  bool help = false;
  // Starts at 1 to skip the program name. Nothing goes to out until the loop has ended, so "--help
  // foo" prints only the error and returns 2.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg != "--version") {
      // A lone "-" or an empty argument is reported as an unexpected argument, "-x" as an unknown
      // option.
      const bool option = arg.size() > 1 && arg.front() == '-';
      err << program.name << ": " << (option ? "unknown option" : "unexpected argument") << " '" << arg
          << "' (it takes only --help and --version)\n";
      return 2;
    }
  }
  // Past this point there was at least one argument and all were accepted, so without help they
  // can only have been --version.
  if (argc <= 1) return std::nullopt;
  if (help) {
    out << program.help;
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
