/*
 * Reads a request body from a byte source in pieces of at most 4096 bytes and passes them on to
 * the sink. read_body() puts a decoder in front of the sink when decoder_for() gives one, then
 * picks a reader by the framing headers. Bytes cannot be given back to the source, so a reader
 * that knows where the body ends must not read past it.
 */
#include "ui/body_reader.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ui/content_coding.h"

namespace kestrova::ui::detail {

namespace {

constexpr std::size_t kPiece = 4096;

// Reads one line with its LF, byte by byte; a stream that ends within the
// line gives the line so far. False when nothing comes or reading fails.
bool read_line(ByteSource& source, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    // One byte at a time, since bytes read past the LF could not be put back.
    std::ptrdiff_t n = source.read(&c, 1);
    if (n < 0) return false;
    if (n == 0) return !line.empty();
    line += c;
    if (c == '\n') return true;
  }
}

// An early end of the stream is a failure here. A length of 10000 is asked for as 4096, 4096 and
// 1808 when the source fills each read.
bool read_exactly(ByteSource& source, std::uint64_t length, const BodySink& out) {
  char buffer[kPiece];
  while (length > 0) {
    std::ptrdiff_t n = source.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(length, kPiece)));
    if (n <= 0 || !out(buffer, static_cast<std::size_t>(n))) return false;
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

void drop(ByteSource& source, std::uint64_t length) {
  char buffer[kPiece];
  while (length > 0) {
    std::ptrdiff_t n = source.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(length, kPiece)));
    if (n <= 0) return;
    length -= static_cast<std::uint64_t>(n);
  }
}

bool read_to_end(ByteSource& source, const BodySink& out) {
  char buffer[kPiece];
  for (;;) {
    std::ptrdiff_t n = source.read(buffer, kPiece);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!out(buffer, static_cast<std::size_t>(n))) return false;
  }
}

// The body 5 CRLF hello CRLF 0 CRLF CRLF goes: size 5, five bytes to the sink, the CRLF checked,
// size 0, the closing empty line.
bool read_chunked(ByteSource& source, const BodySink& out) {
  std::string line;
  if (!read_line(source, line)) return false;
  unsigned long size = 0;
  for (;;) {
    char* end = nullptr;
    size = std::strtoul(line.c_str(), &end, 16);
    // Without a hex digit, end stays at the start of the line; ULONG_MAX is what strtoul gives on
    // overflow.
    if (end == line.c_str() || size == ULONG_MAX) return false;
    if (size == 0) break;
    if (!read_exactly(source, size, out)) return false;
    if (!read_line(source, line)) return false;
    if (std::strcmp(line.c_str(), "\r\n") != 0) return true;  // no CRLF after the data: the body ends here
    if (!read_line(source, line)) return false;
  }
  // The last chunk is followed by an empty line, and no trailer.
  return read_line(source, line) && std::strcmp(line.c_str(), "\r\n") == 0;
}

}  // namespace

std::ptrdiff_t MemorySource::read(char* out, std::size_t size) {
  std::size_t n = std::min(size, rest_.size());
  std::memcpy(out, rest_.data(), n);
  rest_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

// max_length bounds a declared Content-Length alone, counted before decoding; for the other
// framings the sink has to keep the cap.
BodyRead read_body(ByteSource& source, const HttpRequest& request, std::uint64_t max_length, const BodySink& sink) {
  std::unique_ptr<BodyDecoder> decoder = decoder_for(request.header("Content-Encoding"));
  BodySink out = sink;
  if (decoder) {
    out = [&decoder, &sink](const char* data, std::size_t size) { return decoder->decode(data, size, sink); };
  }
  if (::strcasecmp(request.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    return read_chunked(source, out) ? BodyRead::Complete : BodyRead::Failed;
  }
  if (!request.has_header("Content-Length")) return read_to_end(source, out) ? BodyRead::Complete : BodyRead::Failed;
  // No number gives 0, so nothing is read and the body is Complete; one too large for 64 bits
  // gives the largest value.
  std::uint64_t length = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
  if (length > max_length) {
    drop(source, length);
    return BodyRead::TooLarge;
  }
  return read_exactly(source, length, out) ? BodyRead::Complete : BodyRead::Failed;
}

}  // namespace kestrova::ui::detail
