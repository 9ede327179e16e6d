// The header that names a download's file.
#include "ui/internal.h"

namespace kestrova::ui::detail {

std::string content_disposition(std::string_view filename) {
  // The name is a file name, never a path, and never empty.
  std::string name = valid_utf8(filename);
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "download";
  // Old clients read filename: printable ASCII without quotes, anything else "_".
  std::string ascii;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto u = static_cast<unsigned char>(name[i]);
    if (u >= 0x80) {
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
      ascii += '_';
    } else if (name[i] == '"' || name[i] == '%' || name[i] == ';') {
      ascii += '_';
    } else {
      ascii += name[i];
    }
  }
  // filename* carries the UTF-8 name, percent-encoded except for attr-chars.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace kestrova::ui::detail
