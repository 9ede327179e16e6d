/*
 * Turns a command's arguments into positional texts and named options, checked against the options
 * its CommandDoc documents. One left-to-right scan fills both lists, then every stored text is
 * checked for UTF-8 before the result is returned. Options stay in the order given, repeats
 * included, and the lookups search that list by long name. Bad usage at any stage, from scanning
 * to converting a text into a number, surfaces as a UsageError with a translated message.
 */
#include "cli/args.h"

#include <algorithm>
#include <charconv>

#include "cli/suggest.h"
#include "cli/table.h"
#include "common/json_parse.h"
#include "common/number_text.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// Every long name the command takes, for suggestions.
std::vector<std::string_view> long_names(const CommandDoc& command) {
  std::vector<std::string_view> out;
  for (const OptionDoc& o : command.options) out.push_back(o.name);
  // Model options are suggested only to a command that uses a model.
  if (command.uses_model)
    for (const OptionDoc& o : model_options()) out.push_back(o.name);
  for (const OptionDoc& o : common_options()) out.push_back(o.name);
  return out;
}

}  // namespace

Args Args::parse(std::span<char* const> argv, const CommandDoc& command) {
  Args out;
  bool options_ended = false;
  // Starts at 1, so the first element of argv is never read as an argument.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // An empty argument and a lone "-" are positional. "-5" is read as a short option, so a
    // negative positional number has to come after "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.positional_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // For "--seed=7", eq is 6 and the name is the 4 characters from index 2. The leading "--"
      // keeps eq at 2 or more, so the subtraction cannot wrap.
      const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      const OptionDoc* o = find_option(command, name);
      if (!o) {
        const std::vector<std::string_view> known = long_names(command);
        throw UsageError(i18n::fill(i18n::tr("unknown option '--{0}'{1}"), {name, did_you_mean(name, known, "--")}));
      }
      // An empty value in the documentation marks a flag; even "--flag=" is refused for one.
      if (o->value.empty()) {
        if (eq != std::string_view::npos)
          throw UsageError(i18n::fill(i18n::tr("option '--{0}' takes no value"), {name}));
        out.options_.emplace_back(std::string(name), "");
      } else if (eq != std::string_view::npos) {
        // Only the first '=' splits, so "--set=a=b" gives "a=b", and "--set=" gives an empty
        // value.
        out.options_.emplace_back(std::string(name), std::string(arg.substr(eq + 1)));
      } else {
        if (i + 1 >= argv.size()) throw UsageError(i18n::fill(i18n::tr("option '--{0}' needs a value"), {name}));
        // The next argument is taken whatever it looks like, even "--" or another option, and the
        // increment keeps the scan from reading it again.
        out.options_.emplace_back(std::string(name), std::string(argv[++i]));
      }
      continue;
    }
    // One or more one-letter options; the last may take a value ("-n5", "-n 5").
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionDoc* o = find_short_option(command, arg[k]);
      if (!o) throw UsageError(i18n::fill(i18n::tr("unknown option '-{0}'"), {arg.substr(k, 1)}));
      if (o->value.empty()) {
        // Stored under the long name, so lookups need not know which spelling was used.
        out.options_.emplace_back(std::string(o->name), "");
        continue;
      }
      // With a flag v and an n that takes a value, "-vn5" reaches n at k = 2 and stores "5". An
      // '=' is not split off here: "-n=5" stores "=5".
      if (k + 1 < arg.size()) {
        out.options_.emplace_back(std::string(o->name), std::string(arg.substr(k + 1)));
      } else {
        if (i + 1 >= argv.size())
          throw UsageError(i18n::fill(i18n::tr("option '-{0}' needs a value"), {arg.substr(k, 1)}));
        out.options_.emplace_back(std::string(o->name), std::string(argv[++i]));
      }
      break;
    }
  }
  // Whatever the program stores must be UTF-8; an argument that is not is
  // refused before anything is read or written.
  for (const auto& [name, value] : out.options_)
    if (!json::is_valid_utf8(value))
      throw UsageError(i18n::fill(i18n::tr("the value of --{0} is not valid UTF-8"), {name}));
  // The number reported counts positional arguments only, from 1.
  for (std::size_t i = 0; i < out.positional_.size(); ++i)
    if (!json::is_valid_utf8(out.positional_[i]))
      throw UsageError(i18n::fill(i18n::tr("argument {0} is not valid UTF-8"), {std::to_string(i + 1)}));
  return out;
}

bool Args::has(std::string_view name) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == name; });
}

// The last occurrence wins, so a later option overrides an earlier one. A flag that was given
// yields an empty string, not nullopt.
std::optional<std::string> Args::value(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [n, v] : options_)
    if (n == name) last = v;
  return last;
}

std::vector<std::string> Args::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : options_)
    if (n == name) out.push_back(v);
  return out;
}

void Args::expect_positional(std::size_t count) const {
  if (positional_.size() < count)
    throw UsageError(i18n::fill(
        i18n::trn("expected {0} argument, got {1}", "expected {0} arguments, got {1}", static_cast<long>(count)),
        {std::to_string(count), std::to_string(positional_.size())}));
  // Names the first surplus argument: with count 1 and three given, the second.
  if (positional_.size() > count) throw unexpected_argument(positional_[count]);
}

// Only absence is refused; an option given with an empty value passes.
std::string Args::required(std::string_view name) const {
  std::optional<std::string> v = value(name);
  if (!v) throw UsageError(i18n::fill(i18n::tr("option '--{0}' is required"), {name}));
  return *v;
}

UsageError unexpected_argument(std::string_view argument) {
  return UsageError(i18n::fill(i18n::tr("unexpected argument '{0}'"), {argument}));
}

// The whole text must be consumed, so "12x" is refused, as are a leading '+' or blank. A number
// beyond 64 bits gets the same message.
std::int64_t parse_integer(std::string_view text, std::string_view what) {
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw UsageError(i18n::fill(i18n::tr("{0} must be a whole number, not '{1}'"), {what, text}));
  return n;
}

double parse_real(std::string_view text, std::string_view what) {
  const std::optional<double> d = text::finite_number(text);
  if (!d) throw UsageError(i18n::fill(i18n::tr("{0} must be a number, not '{1}'"), {what, text}));
  return *d;
}

}  // namespace kestrova::cli
