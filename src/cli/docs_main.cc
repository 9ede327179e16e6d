// kestrova-cli-docs: writes what the build makes from the command table: the
// manual page and the shell completions. Not installed.
//
//   kestrova-cli-docs man VERSION DATE | bash | zsh | fish
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "cli/completion.h"
#include "cli/manual.h"

int main(int argc, char** argv) {
  using namespace kestrova::cli;
  const std::string_view what = argc > 1 ? argv[1] : "";
  std::string text;
  if (what == "man" && argc == 4)
    text = manual_page(argv[2], argv[3]);
  else if (what == "bash" && argc == 2)
    text = bash_completion();
  else if (what == "zsh" && argc == 2)
    text = zsh_completion();
  else if (what == "fish" && argc == 2)
    text = fish_completion();
  else {
    std::fputs("usage: kestrova-cli-docs man VERSION DATE | bash | zsh | fish\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
