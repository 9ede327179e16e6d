#include "model/hidden_key.h"

namespace kestrova::model {

namespace {

constexpr std::string_view kDots = "••••";
constexpr int kShown = 4;

bool _continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string hidden_key(std::string_view key) {
  if (key.empty()) return {};
  // Step back over four characters; stray continuation bytes at the start of
  // the key count with the character they would belong to.
  std::size_t begin = key.size();
  for (int seen = 0; seen < kShown; ++seen) {
    if (begin == 0) return std::string(kDots);
    do --begin;
    while (begin > 0 && _continuation(key[begin]));
  }
  if (begin == 0) return std::string(kDots);
  return std::string(kDots) + std::string(key.substr(begin));
}

}  // namespace kestrova::model
