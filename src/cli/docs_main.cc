// kestrova-cli-docs: writes what the build makes from the command table: the
// manual page and the shell completions. Not installed.
//
//   kestrova-cli-docs man VERSION DATE [en|zh] | bash | zsh | fish
//
// The manual page is English unless zh is given (the Chinese page reads the
// message catalogue built beside this program); the completions are English.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/completion.h"
#include "cli/manual.h"
#include "i18n/language.h"

int main(int argc, char** argv) {
  using namespace kestrova::cli;
  const std::string_view what = argc > 1 ? argv[1] : "";
  std::string text;
  if (what == "man" && (argc == 4 || argc == 5)) {
    const std::optional<kestrova::i18n::Language> language = kestrova::i18n::parse_language(argc == 5 ? argv[4] : "en");
    if (!language) {
      std::fprintf(stderr, "kestrova-cli-docs: unknown language \"%s\": en or zh\n", argv[4]);
      return 2;
    }
    text = manual_page(argv[2], argv[3], *language);
  } else if (what == "bash" && argc == 2)
    text = bash_completion();
  else if (what == "zsh" && argc == 2)
    text = zsh_completion();
  else if (what == "fish" && argc == 2)
    text = fish_completion();
  else {
    std::fputs("usage: kestrova-cli-docs man VERSION DATE [en|zh] | bash | zsh | fish\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
