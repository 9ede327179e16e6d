#include "i18n/catalogue.h"

#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>

#include <array>
#include <filesystem>
#include <locale>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrova::i18n {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDomain = "kestrova";

// Where compiled catalogues are looked for, in this order.
std::vector<std::string> catalogue_folders() {
  platform::Env& env = platform::env();
  std::vector<std::string> folders;
  if (std::optional<std::string> chosen = env.variable("KESTROVA_LOCALEDIR"); chosen && !chosen->empty())
    folders.push_back(*chosen);
  const fs::path program = env.executable_path();
  if (!program.empty()) {
    const fs::path folder = program.parent_path();
    folders.push_back((folder.parent_path() / "share" / "locale").string());
    folders.push_back((folder / "share" / "locale").string());
  }
  return folders;
}

// A facet belongs to the locale it is put in, which deletes it.
struct Catalogue {
  std::once_flag loaded;
  std::locale holder;
  const boost::locale::message_format<char>* messages = nullptr;  // null when no file was read
};

// Never torn down: work that waits on a thread of its own (a connection
// check given up by its page, say) may still word its outcome while the
// program ends.
std::array<Catalogue, kLanguages.size()>& catalogues() {
  static auto* const all = new std::array<Catalogue, kLanguages.size()>();
  return *all;
}

const boost::locale::message_format<char>* catalogue_of(Language language) {
  Catalogue& c = catalogues()[static_cast<std::size_t>(language)];
  std::call_once(c.loaded, [&c, language] {
    boost::locale::gnu_gettext::messages_info info;
    info.language = std::string(code(language));
    if (language == Language::Zh) info.country = "CN";
    info.encoding = "UTF-8";
    info.domains.emplace_back(kDomain);
    info.paths = catalogue_folders();
    // Read through the Env, like every other file; a catalogue that is not
    // there, or cannot be read, leaves the texts as written.
    bool read = false;
    info.callback = [&read](const std::string& file, const std::string&) {
      try {
        std::error_code ec;
        if (!platform::env().exists(file, true, ec)) return std::vector<char>{};
        const std::string bytes = platform::env().read_file(file);
        read = read || !bytes.empty();
        return std::vector<char>(bytes.begin(), bytes.end());
      } catch (const std::exception&) {
        return std::vector<char>{};
      }
    };
    try {
      auto* facet = boost::locale::gnu_gettext::create_messages_facet<char>(info);
      c.holder = std::locale(std::locale::classic(), facet);
      if (read) c.messages = facet;
    } catch (const std::exception&) {
      c.messages = nullptr;  // a damaged catalogue: the texts as written
    }
  });
  return c.messages;
}

const char* lookup(Language language, const char* context, const char* text) {
  // The catalogue keeps its header under the empty text: an empty text
  // reads as itself.
  if (*text == '\0') return nullptr;
  const auto* messages = catalogue_of(language);
  if (!messages) return nullptr;
  return messages->get(0, context, text);
}

const char* lookup_plural(Language language, const char* context, const char* one, long n) {
  if (*one == '\0') return nullptr;
  const auto* messages = catalogue_of(language);
  if (!messages) return nullptr;
  // The forms' rules read the count's last digits; a count beyond an int
  // keeps its last six (and is never taken for 0 or 1).
  const long magnitude = n < 0 ? -n : n;
  const int count = magnitude < 1000000 ? static_cast<int>(magnitude) : static_cast<int>(magnitude % 1000000 + 1000000);
  return messages->get(0, context, one, count);
}

}  // namespace

std::string tr(const char* text) { return tr(language(), text); }

std::string tr(Language language, const char* text) {
  const char* found = lookup(language, nullptr, text);
  return found ? std::string(found) : std::string(text);
}

std::string tr(Language language, std::string_view text) {
  const std::string key(text);
  const char* found = lookup(language, nullptr, key.c_str());
  return found ? std::string(found) : std::string(text);
}

std::string trc(const char* context, const char* text) { return trc(language(), context, text); }

std::string trc(Language language, const char* context, const char* text) {
  const char* found = lookup(language, context, text);
  return found ? std::string(found) : std::string(text);
}

std::string trn(const char* one, const char* many, long n) { return trn(language(), one, many, n); }

std::string trn(Language language, const char* one, const char* many, long n) {
  return trcn(language, nullptr, one, many, n);
}

std::string trcn(Language language, const char* context, const char* one, const char* many, long n) {
  if (const char* found = lookup_plural(language, context, one, n)) return found;
  return n == 1 ? std::string(one) : std::string(many);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
        pattern[i + 1] <= '9') {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - '0');
      if (index < values.size()) {
        out += *(values.begin() + index);
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

bool catalogue_loaded(Language language) { return catalogue_of(language) != nullptr; }

}  // namespace kestrova::i18n
