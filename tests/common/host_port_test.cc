/*
 * Checks the two steps from an authority to a port number: split_host_port cuts the text into host
 * and port, and parse_port turns port text into an integer. The split does not judge the port, so
 * "c" passes there, while parse_port refuses anything but decimal digits in range.
 */
#include "common/host_port.h"

#include <gtest/gtest.h>

namespace kestrova::net {
namespace {

TEST(SplitHostPort, FormsAndBrokenForms) {
  struct Case {
    const char* authority;
    // An empty optional means the authority is refused. Inside HostPort, a missing port means no
    // colon was given, while "" means nothing followed it.
    std::optional<HostPort> expected;
  };
  const Case cases[] = {
      {"example.com", HostPort{"example.com", false, std::nullopt}},
      {"example.com:8080", HostPort{"example.com", false, "8080"}},
      {"example.com:", HostPort{"example.com", false, ""}},
      {"a:b:c", HostPort{"a:b", false, "c"}},  // the port follows the last colon
      {"[::1]", HostPort{"::1", true, std::nullopt}},
      {"[::1]:80", HostPort{"::1", true, "80"}},
      {"[]", HostPort{"", true, std::nullopt}},
      {"", HostPort{"", false, std::nullopt}},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authority);
    const std::optional<HostPort> got = split_host_port(c.authority);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->host);
    EXPECT_EQ(got->bracketed, c.expected->bracketed);
    EXPECT_EQ(got->port, c.expected->port);
  }
}

TEST(ParsePort, DecimalFromOneTo65535) {
  // Leading zeros are accepted; 99999999999 must be refused, not wrapped into range.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"1", 1},
      {"65535", 65535},
      {"080", 80},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {"8o", std::nullopt},
      {" 80", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port(text), expected) << text;
}

}  // namespace
}  // namespace kestrova::net
