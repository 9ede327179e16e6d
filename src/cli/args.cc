#include "cli/args.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/json_parse.h"

namespace kestrova::cli {

Args Args::parse(std::span<char* const> argv, std::span<const OptionSpec> options) {
  std::vector<option> longs;
  std::string shorts = ":";  // report a missing value as ':' rather than '?'
  longs.reserve(options.size() + 2);
  for (const OptionSpec& o : options) {
    longs.push_back(option{o.name, o.takes_value ? required_argument : no_argument, nullptr, 0});
    if (o.short_name) {
      shorts += o.short_name;
      if (o.takes_value) shorts += ':';
    }
  }
  longs.push_back(option{"help", no_argument, nullptr, 0});
  longs.push_back(option{nullptr, 0, nullptr, 0});

  std::vector<char*> args(argv.begin(), argv.end());
  args.push_back(nullptr);
  Args out;
  opterr = 0;
  optind = 0;  // a full reset of getopt's state
  const int argc = static_cast<int>(argv.size());
  for (;;) {
    int long_index = -1;
    const int c = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), &long_index);
    if (c == -1) break;
    if (c == '?') {
      const std::string given = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(args[optind - 1]);
      throw UsageError("unknown option '" + given + "'");
    }
    if (c == ':') {
      const std::string given = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(args[optind - 1]);
      throw UsageError("option '" + given + "' needs a value");
    }
    std::string name;
    if (c == 0) {
      name = longs[static_cast<std::size_t>(long_index)].name;
    } else {
      for (const OptionSpec& o : options)
        if (o.short_name == c) name = o.name;
    }
    out.options_.emplace_back(name, optarg ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) out.positional_.emplace_back(args[static_cast<std::size_t>(i)]);
  // Whatever the program stores must be UTF-8; an argument that is not is
  // refused before anything is read or written.
  for (const auto& [name, value] : out.options_)
    if (!json::is_valid_utf8(value)) throw UsageError("the value of --" + name + " is not valid UTF-8");
  for (std::size_t i = 0; i < out.positional_.size(); ++i)
    if (!json::is_valid_utf8(out.positional_[i]))
      throw UsageError("argument " + std::to_string(i + 1) + " is not valid UTF-8");
  return out;
}

bool Args::has(std::string_view name) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == name; });
}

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
    throw UsageError("expected " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ", got " +
                     std::to_string(positional_.size()));
  if (positional_.size() > count) throw UsageError("unexpected argument '" + positional_[count] + "'");
}

std::string Args::required(std::string_view name) const {
  std::optional<std::string> v = value(name);
  if (!v) throw UsageError("option '--" + std::string(name) + "' is required");
  return *v;
}

std::int64_t parse_integer(std::string_view text, std::string_view what) {
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw UsageError(std::string(what) + " must be a whole number, not '" + std::string(text) + "'");
  return n;
}

double parse_real(std::string_view text, std::string_view what) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE)
    throw UsageError(std::string(what) + " must be a number, not '" + s + "'");
  return d;
}

}  // namespace kestrova::cli
