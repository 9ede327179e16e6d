#include "model/hidden_key.h"

#include <gtest/gtest.h>

namespace kestrova::model {
namespace {

TEST(HiddenKey, ShowsOnlyTheLastFourCharacters) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"sk-proj-abcdef1a2b", "••••1a2b"},
      {"abcde", "••••bcde"},
      {"abcd", "••••"},  // four or fewer: nothing of the key shows
      {"a", "••••"},
      {"", ""},                                // no key stored
      {"密钥密钥很长的钥匙", "••••长的钥匙"},  // characters, not bytes
      {"xx密钥密", "••••x密钥密"},
      {"密钥密钥", "••••"},
  };
  for (const auto& c : cases) EXPECT_EQ(hidden_key(c.key), c.shown) << c.key;
}

}  // namespace
}  // namespace kestrova::model
