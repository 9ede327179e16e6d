/*
 * Both string builders here go through percent_encode, which appends to the caller's string.
 */
#include "ui/address.h"

namespace kestrova::ui {

void percent_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Read as unsigned, so that a byte from 0x80 up gives a kHex index of 8 to 15, not a negative
  // one.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  percent_encode(out, text);
  return out;
}

std::string with_query(std::string path, const std::vector<std::pair<std::string, std::string>>& query) {
  // "?" opens the query and "&" joins each later pair; path itself is kept as given.
  char sep = '?';
  for (const auto& [name, value] : query) {
    path += sep;
    percent_encode(path, name);
    path += '=';
    percent_encode(path, value);
    sep = '&';
  }
  return path;
}

}  // namespace kestrova::ui
