// Request bodies as they arrive: Content-Length, chunked and to the end of the
// stream, decoded by their Content-Encoding, and what each leaves unread for
// the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/body_reader.h"
#include "ui/content_coding.h"

namespace detail = kestrova::ui::detail;

namespace {

using Read = detail::BodyRead;

// Compresses text with a zlib header and checksum, the framing the deflate case sends.
// compressBound gives the worst-case size for the buffer; compress2 then overwrites size with the
// bytes really written, so without the resize the result would end in padding zeros.
std::string zlib_framed(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
  out.resize(size);
  return out;
}

std::string packed(detail::Coding coding, const std::string& text) { return *detail::compress(coding, text); }

struct Outcome {
  Read read;
  std::string body;
  std::size_t left;  // bytes of the stream not read
};

// Runs read_body over an in-memory stream with a sink that accepts everything. What the source
// still holds afterwards is what a following request on the same connection would start with. The
// default limit of 1000 is what the case with length 1001 exceeds by one.
Outcome read(const detail::HttpHeaders& headers, const std::string& bytes, std::uint64_t max_length = 1000) {
  detail::HttpRequest request;
  request.method = "POST";
  request.headers = headers;
  detail::MemorySource source(bytes);
  std::string body;
  Read r = detail::read_body(source, request, max_length, [&body](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  });
  return {r, body, source.left()};
}

TEST(BodyReaderTest, FramingAndWhatItLeavesForTheNextRequest) {
  struct Case {
    std::string name;
    detail::HttpHeaders headers;
    std::string bytes;
    Read read;
    std::string body;
    std::size_t left;
  };
  const detail::HttpHeaders chunked = {{"Transfer-Encoding", "chunked"}};
  // The leftovers show where reading stops. With "3\r\nabcX\r\n0\r\n\r\n", the line after the
  // data, "X\r\n", is consumed and ends the body, leaving the 5 bytes "0\r\n\r\n". A bad size such
  // as "zz" costs only its own line, leaving 10 bytes. The trailer case fails after its first
  // trailer line, leaving the last 2 bytes. A body over the limit is read off the stream but never
  // reaches the sink, hence an empty body with 0 left.
  for (const Case& c : std::vector<Case>{
           {"length", {{"Content-Length", "3"}}, "abcGET", Read::Complete, "abc", 3},
           {"first length wins", {{"Content-Length", "2"}, {"Content-Length", "5"}}, "abcde", Read::Complete, "ab", 3},
           {"length not a number", {{"Content-Length", "abc"}}, "xyz", Read::Complete, "", 3},
           {"length zero", {{"Content-Length", "0"}}, "xyz", Read::Complete, "", 3},
           {"length cut short", {{"Content-Length", "10"}}, "abc", Read::Failed, "abc", 0},
           {"length over the limit", {{"Content-Length", "1001"}}, "abc", Read::TooLarge, "", 0},
           {"negative length", {{"Content-Length", "-1"}}, "abc", Read::TooLarge, "", 0},
           {"to the end", {}, "abc", Read::Complete, "abc", 0},
           {"to the end, not chunked",
            {{"Transfer-Encoding", "gzip, chunked"}},
            "3\r\nabc",
            Read::Complete,
            "3\r\nabc",
            0},
           {"chunked", chunked, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET", Read::Complete, "abcde", 3},
           {"chunked in any case", {{"Transfer-Encoding", "ChUnKeD"}}, "1\r\na\r\n0\r\n\r\n", Read::Complete, "a", 0},
           {"chunked wins over length",
            {{"Transfer-Encoding", "chunked"}, {"Content-Length", "100"}},
            "1\r\na\r\n0\r\n\r\n",
            Read::Complete,
            "a",
            0},
           {"chunk extension", chunked, "3;x=y\r\nabc\r\n0\r\n\r\n", Read::Complete, "abc", 0},
           {"hex prefix and case", chunked, "0xA\r\n0123456789\r\n0\r\n\r\n", Read::Complete, "0123456789", 0},
           {"no CRLF after the data: the body ends", chunked, "3\r\nabcX\r\n0\r\n\r\n", Read::Complete, "abc", 5},
           {"trailer", chunked, "1\r\na\r\n0\r\nX-T: 1\r\n\r\n", Read::Failed, "a", 2},
           {"size not hex", chunked, "zz\r\nabc\r\n0\r\n\r\n", Read::Failed, "", 10},
           {"size -1", chunked, "-1\r\nabc\r\n0\r\n\r\n", Read::Failed, "", 10},
           {"size overflows", chunked, "fffffffffffffffffffff\r\n", Read::Failed, "", 0},
           {"chunk cut short", chunked, "5\r\nab", Read::Failed, "ab", 0},
           {"no last chunk", chunked, "1\r\na\r\n", Read::Failed, "a", 0},
           {"nothing", chunked, "", Read::Failed, "", 0},
       }) {
    SCOPED_TRACE(c.name);
    Outcome o = read(c.headers, c.bytes);
    EXPECT_EQ(o.read, c.read);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.left, c.left);
  }
}

TEST(BodyReaderTest, CodedBodiesAreDecodedAsTheyArrive) {
  // 50007 bytes that pack very small; the distinct tail tells a complete body from one that lost
  // its end.
  const std::string text = std::string(50000, 'x') + "the end";
  const std::string gzip = packed(detail::Coding::Gzip, text);
  const std::string br = packed(detail::Coding::Brotli, text);
  // Cutting the packed stream in the middle means neither chunk decodes alone, so the decoder has
  // to carry its state from one chunk to the next.
  std::string half = gzip.substr(0, gzip.size() / 2);
  char size[32];
  // Chunk sizes are written in hexadecimal: a half of 26 bytes is announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", half.size());
  std::string rest = gzip.substr(half.size());
  char rest_size[32];
  std::snprintf(rest_size, sizeof rest_size, "%zx\r\n", rest.size());
  std::string chunked_gzip = size + half + "\r\n" + rest_size + rest + "\r\n0\r\n\r\n";

  struct Case {
    std::string name;
    detail::HttpHeaders headers;
    std::string bytes;
    Read read;
    // An empty string is a different expectation from nullopt: it demands that no decoded byte
    // reached the sink.
    std::optional<std::string> body;  // the text when nullopt
  };
  auto length = [](const std::string& s) { return std::to_string(s.size()); };
  // In the case with a byte after the gzip stream, the whole text has been handed over before the
  // failure is known. A caller must therefore go by the result and not take a full-looking body as
  // success.
  for (const Case& c : std::vector<Case>{
           {"gzip", {{"Content-Encoding", "gzip"}, {"Content-Length", length(gzip)}}, gzip, Read::Complete, {}},
           {"deflate (zlib framing)",
            {{"Content-Encoding", "deflate"}, {"Content-Length", length(zlib_framed(text))}},
            zlib_framed(text),
            Read::Complete,
            {}},
           {"brotli", {{"Content-Encoding", "br"}, {"Content-Length", length(br)}}, br, Read::Complete, {}},
           {"gzip in chunks",
            {{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
            chunked_gzip,
            Read::Complete,
            {}},
           {"gzip that is none", {{"Content-Encoding", "gzip"}, {"Content-Length", "3"}}, "abc", Read::Failed, ""},
           {"brotli that is none",
            {{"Content-Encoding", "br"}, {"Content-Length", "3"}},
            "\xff\xff\xff",
            Read::Failed,
            ""},
           {"bytes after the gzip stream",
            {{"Content-Encoding", "gzip"}, {"Content-Length", length(gzip + "x")}},
            gzip + "x",
            Read::Failed,
            text},
           {"unknown coding taken as it is",
            {{"Content-Encoding", "zstd"}, {"Content-Length", "3"}},
            "abc",
            Read::Complete,
            "abc"},
       }) {
    SCOPED_TRACE(c.name);
    // The limit is raised from 1000 to 1048576, so it decides none of these cases whether it is
    // held against packed or decoded bytes.
    Outcome o = read(c.headers, c.bytes, 1 << 20);
    EXPECT_EQ(o.read, c.read);
    // Comparing inside EXPECT_TRUE keeps a failure from printing some 50000 characters; only the
    // size is shown.
    EXPECT_TRUE(o.body == c.body.value_or(text)) << o.body.size() << " bytes";
  }
}

TEST(BodyReaderTest, TheSinkCountsTheDecodedBytesAndCanStop) {
  // 1 MB of zeros is a few kilobytes of gzip: the cap must see the decoded size.
  const std::string bomb = packed(detail::Coding::Gzip, std::string(1 << 20, '\0'));
  detail::HttpRequest request;
  // Content-Length gives the packed size, which is far below the limit passed to read_body, so
  // only the sink can stop this body.
  request.headers = {{"Content-Encoding", "gzip"}, {"Content-Length", std::to_string(bomb.size())}};
  detail::MemorySource source(bomb);
  std::size_t seen = 0;
  Read r = detail::read_body(source, request, 1 << 20, [&seen](const char*, std::size_t n) {
    seen += n;
    return seen <= 100000;
  });
  // A sink that returns false ends in the same result as broken input, so a caller that must tell
  // the two apart has to remember its own refusal.
  EXPECT_EQ(r, Read::Failed);
  // With pieces of 16384 bytes, six make 98304 and are accepted; the seventh brings seen to 114688
  // and is refused, which is within the bound of 116384.
  EXPECT_LE(seen, 100000u + 16384u);  // stopped within one decoded piece
}

}  // namespace
