// Responses as they go out: the headers every answer gets, byte ranges, the
// content codings a client accepts, and the exact bytes of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ui/body_reader.h"
#include "ui/byte_ranges.h"
#include "ui/content_coding.h"
#include "ui/http_response.h"

namespace detail = kestrova::ui::detail;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks how an answer is completed before it is sent, without any socket. A Range header is
// parsed into number pairs, and a helper then hands a request, those ranges and a half-made
// response to the finishing step, which cuts the body, compresses it and adds the framing headers.
// The head is turned into text only after that step, since the lengths depend on the final body.
// Compressed bodies are checked by decoding them again through the server's request body reader,
// and two of them also byte by byte.
TEST(ByteRangesTest, RangeHeaders) {
  struct Case {
    std::string value;
    // A missing bound is -1. "0-" gives {0, -1}, and "-5" gives {-1, 5}, where the 5 is a count of
    // bytes from the end and not a position.
    std::vector<std::pair<long long, long long>> ranges;  // empty: refused
  };
  // Spaces and tabs may follow a comma, but one bad element refuses the whole header: a reversed
  // range, an empty element, a trailing space or a number too large for 64 signed bits. The unit
  // must be written in lower case.
  for (const Case& c : std::vector<Case>{
           {"bytes=0-", {{0, -1}}},
           {"bytes=-5", {{-1, 5}}},
           {"bytes=2-5", {{2, 5}}},
           {"bytes=-", {{-1, -1}}},
           {"bytes=1-2, 3-4,\t5-6", {{1, 2}, {3, 4}, {5, 6}}},
           {"bytes=0-9223372036854775807", {{0, 9223372036854775807LL}}},
           {"bytes=5-2", {}},
           {"bytes=abc", {}},
           {"bytes=", {}},
           {"bytes=1-2,", {}},
           {"bytes=1-2,,3-4", {}},
           {"bytes=1-2 ", {}},
           {"Bytes=0-1", {}},
           {"bytes=9223372036854775808-", {}},
       }) {
    std::optional<std::vector<detail::ByteRange>> got = detail::parse_ranges(c.value);
    std::vector<std::pair<long long, long long>> pairs;
    if (got) {
      for (const auto& r : *got) pairs.emplace_back(r.first, r.last);
    }
    // Checked apart from the pairs, because an accepted header with no ranges would otherwise look
    // the same as a refused one.
    EXPECT_EQ(got.has_value(), !c.ranges.empty()) << c.value;
    EXPECT_EQ(pairs, c.ranges) << c.value;
  }
}

struct Sent {
  std::string head;
  std::string body;
};

// Leaves the response as a handler would, with a status, a body and perhaps a type, and lets
// finish_response do the rest. An empty content_type sets no such header, and with_content false
// stands for a request refused before any handler ran.
Sent finish(const std::string& method, const detail::HttpHeaders& request_headers, int status,
            const std::string& content_type, const std::string& body, const std::string& range = "",
            bool with_content = true) {
  detail::HttpRequest request;
  request.method = method;
  request.version = "HTTP/1.1";
  request.headers = request_headers;
  std::vector<detail::ByteRange> ranges;
  // The result is dereferenced unchecked, so range must be empty or a header that parse_ranges
  // accepts.
  if (!range.empty()) ranges = *detail::parse_ranges(range);
  detail::HttpResponse response;
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  if (!content_type.empty()) response.set_header("Content-Type", content_type);
  response.body = body;
  detail::finish_response(request, ranges, with_content, response);
  // The head is written after finish_response, which may have changed the status, the headers and
  // the body.
  return {detail::response_head(response), response.body};
}

TEST(ResponseTest, EveryAnswerGetsItsFramingHeaders) {
  struct Case {
    std::string name;
    Sent sent;
    std::string head;
    std::string body;
  };
  // A body without a type is called text/plain, and an empty one gets no type. A closing answer
  // carries Connection instead of Keep-Alive. For HEAD the body stays in the response, which is
  // how its length is known. With ten bytes, "bytes=-3" starts at 10 - 3 = 7 and gives "789",
  // while "bytes=10-" starts after the last byte, 9, and gives 416 with no body. Ranges are
  // ignored when there is no body to cut.
  for (const Case& c : std::vector<Case>{
           {"typed body", finish("GET", {}, 200, "text/plain; charset=utf-8", "hello"),
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 5\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "hello"},
           {"no body", finish("POST", {}, 204, "", ""),
            "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
            "Keep-Alive: timeout=5, max=10000\r\n\r\n",
            ""},
           {"untyped body", finish("GET", {}, 500, "", "x"),
            "HTTP/1.1 500 Internal Server Error\r\nCache-Control: no-store\r\nContent-Length: 1\r\n"
            "Content-Type: text/plain\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "x"},
           {"closing", finish("GET", {{"Connection", "close"}}, 404, "", ""),
            "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", ""},
           {"HEAD keeps the length of what GET would send", finish("HEAD", {}, 200, "application/json", "{}"),
            "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nContent-Length: 2\r\n"
            "Content-Type: application/json\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "{}"},
           {"refused before any handler: no length of its own", finish("GET", {}, 400, "", "", "", false),
            "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
            "Keep-Alive: timeout=5, max=10000\r\n\r\n",
            ""},
           {"one range", finish("GET", {}, 200, "application/json", "0123456789", "bytes=2-4"),
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 3\r\nContent-Range: bytes 2-4/10\r\n"
            "Content-Type: application/json\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "234"},
           {"a range past the end of the body is cut to it",
            finish("GET", {}, 200, "text/csv", "0123456789", "bytes=8-100"),
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 2\r\nContent-Range: bytes 8-100/10\r\n"
            "Content-Type: text/csv\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "89"},
           {"the last bytes", finish("GET", {}, 200, "text/csv", "0123456789", "bytes=-3"),
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 3\r\nContent-Range: bytes 7-9/10\r\n"
            "Content-Type: text/csv\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            "789"},
           {"a range that starts past the end", finish("GET", {}, 200, "text/csv", "0123456789", "bytes=10-"),
            "HTTP/1.1 416 Range Not Satisfiable\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
            "Content-Range: bytes 10-9/10\r\nContent-Type: text/csv\r\nKeep-Alive: timeout=5, max=10000\r\n\r\n",
            ""},
           {"ranges of no body", finish("GET", {}, 303, "", "", "bytes=2-4"),
            "HTTP/1.1 303 See Other\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
            "Keep-Alive: timeout=5, max=10000\r\n\r\n",
            ""},
       }) {
    SCOPED_TRACE(c.name);
    // Comparing the whole head also fixes the order of the headers, which is alphabetical and not
    // the order of setting, and shows that no others were added.
    EXPECT_EQ(c.sent.head, c.head);
    EXPECT_EQ(c.sent.body, c.body);
  }
}

std::string boundary_of(const std::string& head) {
  std::smatch m;
  // The capture stops at the CR because \S takes no white space. A head without a multipart type
  // gives "".
  return std::regex_search(head, m, std::regex("Content-Type: multipart/byteranges; boundary=(\\S+)\r\n")) ? m[1].str()
                                                                                                           : "";
}

TEST(ResponseTest, SeveralRangesGiveOnePartEach) {
  // The suffix range "-2" of ten bytes resolves to 8-9, so the parts hold "01" and "89".
  Sent sent = finish("GET", {}, 200, "application/json", "0123456789", "bytes=0-1,-2");
  const std::string boundary = boundary_of(sent.head);
  EXPECT_EQ(boundary.size(), 45u);
  const std::string part = "\r\nContent-Type: application/json\r\nContent-Range: ";
  // The expected body is rebuilt around the boundary found in the head, as the boundary is not
  // known beforehand. Each part repeats the type and names its own range, and the closing line has
  // two more dashes.
  const std::string body = "--" + boundary + part + "bytes 0-1/10\r\n\r\n01\r\n" + "--" + boundary + part +
                           "bytes 8-9/10\r\n\r\n89\r\n" + "--" + boundary + "--\r\n";
  EXPECT_EQ(sent.body, body);
  EXPECT_THAT(sent.head, HasSubstr("Content-Length: " + std::to_string(body.size()) + "\r\n"));
  // A second answer must not reuse the boundary.
  EXPECT_NE(boundary_of(finish("GET", {}, 200, "text/plain", "0123", "bytes=0-0,1-1").head), boundary);

  // One range beyond the end refuses the answer as a whole; the valid 0-1 is not sent on its own.
  Sent past = finish("GET", {}, 200, "application/json", "0123456789", "bytes=0-1,20-30");
  EXPECT_THAT(past.head, HasSubstr("HTTP/1.1 416 "));
  EXPECT_THAT(past.head, HasSubstr("Content-Length: 0\r\n"));
  EXPECT_EQ(past.body, "");
  // Not compressed: the multipart type is not among the compressible ones.
  Sent coded = finish("GET", {{"Accept-Encoding", "gzip"}}, 200, "application/json", "0123456789", "bytes=0-1,2-3");
  EXPECT_THAT(coded.head, Not(HasSubstr("Content-Encoding")));
}

// Decodes a body with the server's own request body decoders.
std::string decoded(const std::string& coding, const std::string& bytes) {
  detail::HttpRequest request;
  // read_body picks its decoder from these headers, just as for a request that arrived from a
  // client.
  request.headers = {{"Content-Encoding", coding}, {"Content-Length", std::to_string(bytes.size())}};
  detail::MemorySource source(bytes);
  std::string out;
  detail::read_body(source, request, bytes.size(), [&out](const char* data, std::size_t n) {
    // Appending lets the decoder deliver its output in more than one piece.
    out.append(data, n);
    return true;
  });
  return out;
}

TEST(ResponseTest, CodingsTheClientAccepts) {
  const std::string json = R"({"project_id": "p1"})";
  struct Case {
    std::string type;
    std::string accept;
    std::string coding;  // "" for none
  };
  // Brotli is preferred to gzip wherever it stands in the list, and deflate alone leads to no
  // compression. The type decides too: an event stream and unknown binary data go out as they are
  // whatever the client accepts.
  for (const Case& c : std::vector<Case>{
           {"application/json", "gzip, deflate, br, zstd", "br"},
           {"application/json", "gzip", "gzip"},
           {"application/json", "deflate", ""},
           {"application/json", "", ""},
           {"text/html; charset=utf-8", "br", "br"},
           {"text/event-stream", "br", ""},
           {"image/svg+xml", "gzip", "gzip"},
           {"application/json; charset=utf-8", "br", ""},  // only the bare JSON type compresses
           {"application/octet-stream", "br", ""},
       }) {
    SCOPED_TRACE(c.type + " / " + c.accept);
    Sent sent = finish("GET", {{"Accept-Encoding", c.accept}}, 200, c.type, json);
    if (c.coding.empty()) {
      EXPECT_THAT(sent.head, Not(HasSubstr("Content-Encoding")));
      EXPECT_EQ(sent.body, json);
      continue;
    }
    EXPECT_THAT(sent.head, HasSubstr("Content-Encoding: " + c.coding + "\r\n"));
    // The length is that of the coded bytes, not of the JSON they stand for.
    EXPECT_THAT(sent.head, HasSubstr("Content-Length: " + std::to_string(sent.body.size()) + "\r\n"));
    EXPECT_EQ(decoded(c.coding, sent.body), json);
  }
  // The very bytes the server has always sent for this body.
  EXPECT_EQ(*detail::compress(detail::Coding::Brotli, json), std::string("\x8b\t\x80") + json + "\x03");
  // The explicit length of 40 is needed because the literal contains NUL bytes, and a string made
  // from it without a length would end at the first.
  EXPECT_EQ(*detail::compress(detail::Coding::Gzip, json),
            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xabV*(\xca\xcfJM.\x89\xcfLQ\xb2RP*0T\xaa\x05\x00"
                        "\xcc\x8a\x62\xdc\x14\x00\x00\x00",
                        40));
  // A range that starts past the end still gets the coding, of nothing.
  Sent past = finish("GET", {{"Accept-Encoding", "gzip"}}, 200, "application/json", json, "bytes=20-");
  EXPECT_THAT(past.head, HasSubstr("HTTP/1.1 416 "));
  // This 20 is the size of a gzip stream with nothing in it and equals the length of the JSON only
  // by chance.
  EXPECT_THAT(past.head, HasSubstr("Content-Encoding: gzip\r\nContent-Length: 20\r\n"));
  EXPECT_EQ(decoded("gzip", past.body), "");
}

}  // namespace
