// Request heads as the page server's front reads them: the request line, the
// header lines, where a head ends and what a broken one still takes, and the
// percent-coding of paths, queries and header values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/request_parser.h"

namespace detail = kestrova::ui::detail;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// Feeds literal request text to the parsing functions and compares everything they report. For a
// head that is the status, the number of bytes used, whether an end was found, and whatever was
// read before a failure. The same head parser also serves the header and query tests, which wrap
// their input in a small valid request. The percent-coding functions and the scan for a declared
// length are called on their own. This constant marks rows where the whole input is used and is
// replaced by the input's size when compared.
constexpr std::size_t kAll = SIZE_MAX;  // the whole input

TEST(RequestHeadTest, ReadsWhatItCanAndSaysHowMuchItTook) {
  // The filler alone is as long as the limit, so the text around it takes the line over.
  const std::string long_target = "/" + std::string(detail::kMaxRequestLine, 'a');
  const std::string long_value(detail::kMaxHeaderLine, 'v');
  struct Case {
    std::string name;
    std::string input;
    // Zero means the head was read; otherwise this is the status to answer with.
    int status;
    // Tells the caller where the next request begins. "GET / HTTP/1.1" with its CRLF is 16 bytes
    // and the empty line makes 18, so a second request in the same input starts at offset 18.
    std::size_t consumed;
    bool unterminated;
    // Method and path are filled as far as reading got: an unknown method is still reported, with
    // no path, and a target with two queries still gives "/".
    std::string method;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 0, kAll, false, "GET", "/a"},
           {"HTTP/1.0", "HEAD / HTTP/1.0\r\n\r\n", 0, kAll, false, "HEAD", "/"},
           {"extra spaces", "GET  /a   HTTP/1.1 \r\n\r\n", 0, kAll, false, "GET", "/a"},
           {"decoded path", "GET /a%20b%2Fc+d HTTP/1.1\r\n\r\n", 0, kAll, false, "GET", "/a b/c+d"},
           {"fragment dropped", "GET /x#y?z HTTP/1.1\r\n\r\n", 0, kAll, false, "GET", "/x"},
           {"empty pieces", "GET /x??a=b HTTP/1.1\r\n\r\n", 0, kAll, false, "GET", "/x"},
           {"query without path", "GET ?a=b HTTP/1.1\r\n\r\n", 0, kAll, false, "GET", "a=b"},
           {"head ends at the first empty line", "GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 0, 18, false,
            "GET", "/"},
           // A request line that cannot be read takes only itself.
           {"bare LF", "GET / HTTP/1.1\nHost: h\r\n\r\n", 400, 15, false, "", ""},
           {"unknown method", "FOO / HTTP/1.1\r\nHost: h\r\n\r\n", 400, 16, false, "FOO", ""},
           {"lowercase method", "get / HTTP/1.1\r\n\r\n", 400, 16, false, "get", ""},
           {"version", "GET / HTTP/1.2\r\n\r\n", 400, 16, false, "GET", ""},
           {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, 16, false, "PRI", ""},
           {"tab is no separator", "GET\t/ HTTP/1.1\r\n\r\n", 400, 16, false, "GET\t/", ""},
           {"four parts", "GET / HTTP/1.1 x\r\n\r\n", 400, 18, false, "GET", ""},
           {"two queries", "GET /?a?b HTTP/1.1\r\n\r\n", 400, 20, false, "GET", "/"},
           {"NUL", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400, 19, false, "", ""},
           {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400, 2, false, "", ""},
           // Too long: 414 for the request line (the whole head taken), 400 for a header line.
           {"long target", "GET " + long_target + " HTTP/1.1\r\nHost: h\r\n\r\n", 414, kAll, false, "", ""},
           {"long header", "GET / HTTP/1.1\r\nX: " + long_value + "\r\nHost: h\r\n\r\n", 400,
            16 + 3 + long_value.size() + 2, false, "GET", "/"},
           // Lines that end in a bare LF are no header lines; without an empty
           // CRLF line the head never ends.
           {"bare LF header skipped", "GET / HTTP/1.1\r\nX: a\nHost: h\r\n\r\n", 0, kAll, false, "GET", "/"},
           {"never ends", "GET / HTTP/1.1\r\nHost: h\r\nX: y\n\n", 400, kAll, true, "GET", "/"},
           {"never ends, too long", "GET " + long_target + " HTTP/1.1\r\n\n", 414, kAll, true, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    detail::HeadParse p = detail::parse_request_head(c.input);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.consumed, c.consumed == kAll ? c.input.size() : c.consumed);
    EXPECT_EQ(p.unterminated, c.unterminated);
    EXPECT_EQ(p.request.method, c.method);
    EXPECT_EQ(p.request.path, c.path);
  }
}

TEST(RequestHeadTest, HeaderLines) {
  detail::HeadParse p = detail::parse_request_head(
      "POST /e HTTP/1.1\r\n"
      "Host:\t127.0.0.1%3A8080 \t\r\n"  // trimmed, then percent-decoded
      "Content-TYPE: application/json\r\n"
      "X-Empty:   \r\n"    // no value: no header
      "No colon here\r\n"  // no header
      "Spaced : name\r\n"  // the name keeps its space
      ": nameless\r\n"
      "Cookie: a=1\r\n"
      "cookie: b=2\r\n"
      "\r\n");
  ASSERT_EQ(p.status, 0);
  const detail::HttpRequest& r = p.request;
  EXPECT_EQ(r.header("host"), "127.0.0.1:8080");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.has_header("X-Empty"));
  EXPECT_FALSE(r.has_header("Spaced"));
  // The name is stored with its trailing space, so only a lookup with that space finds it. Upper
  // and lower case make no difference to lookups.
  EXPECT_EQ(r.header("Spaced "), "name");
  EXPECT_EQ(r.header(""), "nameless");
  EXPECT_EQ(r.header("Cookie"), "a=1");  // the first of its name
  EXPECT_EQ(r.headers.count("COOKIE"), 2u);
  // Six are left: host, content type, the name with a space, the empty name and two cookies. The
  // line without a value and the one without a colon add nothing.
  EXPECT_EQ(r.headers.size(), 6u);
}

TEST(RequestHeadTest, QueryParameters) {
  struct Case {
    std::string query;
    // A multimap, because one name may come with several different values.
    std::multimap<std::string, std::string> params;
  };
  // Splitting comes before decoding, so in "a+b=c+d%2B" each plus becomes a space while the coded
  // one survives as a plus. "%6f" and "%u006f" are both the letter o, and "%zz" is no code and
  // stays as written.
  for (const Case& c : std::vector<Case>{
           {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
           {"token=t%6fk", {{"token", "tok"}}},
           {"token=t%u006fk", {{"token", "tok"}}},
           {"a+b=c+d%2B", {{"a b", "c d+"}}},
           {"a=1&a=1", {{"a", "1"}}},  // a pair repeated verbatim counts once
           {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
           {"a=b=c", {{"a", "c"}}},  // the last piece is the value
           {"a==b", {{"a", "b"}}},
           {"=x", {{"x", ""}}},  // empty pieces are skipped, so x names it
           {"a", {{"a", ""}}},
           {"&&a=%zz&", {{"a", "%zz"}}},
           {"", {}},
       }) {
    SCOPED_TRACE(c.query);
    detail::HeadParse p = detail::parse_request_head("GET /p?" + c.query + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.request.params, c.params);
  }
  // A lookup gives the first value of a repeated name. An absent name gives an empty string, so
  // has_param is what tells it from an empty value.
  detail::HeadParse p = detail::parse_request_head("GET /p?token=a&token=b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(p.request.param("token"), "a");
  EXPECT_TRUE(p.request.has_param("token"));
  EXPECT_EQ(p.request.param("none"), "");
}

TEST(UrlCodingTest, DecodesWhatIsWholeAndLeavesTheRest) {
  struct Case {
    std::string in;
    std::string out;
    std::string out_plus;  // with "+" as a space
  };
  // "%u" takes four hex digits and gives UTF-8. In "%%41" the first percent sign starts no valid
  // code and is kept, then "%41" becomes "A". An incomplete code at the end of the input is kept
  // too. The NUL is written as a counted string because a literal would come out empty.
  for (const Case& c : std::vector<Case>{
           {"%41%62", "Ab", "Ab"},
           {"%e7%A0%94", "研", "研"},
           {"%u00e9%u7814", "é研", "é研"},
           {"%uD800x", "x", "x"},  // a lone surrogate adds nothing
           {"%", "%", "%"},
           {"%4", "%4", "%4"},
           {"%zz%u12", "%zz%u12", "%zz%u12"},
           {"%%41", "%A", "%A"},
           {"%00", std::string(1, '\0'), std::string(1, '\0')},
           {"a+b", "a+b", "a b"},
       }) {
    EXPECT_EQ(detail::decode_url(c.in, false), c.out) << c.in;
    EXPECT_EQ(detail::decode_url(c.in, true), c.out_plus) << c.in;
  }
  // Letters outside ASCII are coded byte by byte, so é gives two codes, and the marks at the end
  // are left alone.
  EXPECT_EQ(detail::encode_query_param("a b/é-_.!~*'()"), "a%20b%2F%C3%A9-_.!~*'()");
  // Space and plus get different codes, %20 and %2B, so the text survives even when decoding reads
  // a bare plus as a space.
  EXPECT_EQ(detail::decode_url(detail::encode_query_param("x y+z&=%"), true), "x y+z&=%");
}

TEST(DeclaredLengthTest, TheLargestContentLengthOfAnyLine) {
  struct Case {
    std::string head;
    std::uint64_t length;
  };
  // With no such header the length is 0, and the header's name may be in any case but must be the
  // whole name. Of 1 and 300 the larger counts. Characters other than digits are passed over, so
  // "-1" reads as 1, and a number too large for 64 bits stops at the maximum instead of wrapping
  // round to a small one.
  for (const Case& c : std::vector<Case>{
           {"POST / HTTP/1.1\r\n\r\n", 0},
           {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12},
           {"POST / HTTP/1.1\r\ncontent-length:1\r\nCONTENT-LENGTH: 300\r\n\r\n", 300},
           {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 1},  // digits only
           {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", UINT64_MAX},
           {"POST / HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", 0},
       }) {
    EXPECT_EQ(detail::declared_length(c.head), c.length) << c.head;
  }
}

}  // namespace
