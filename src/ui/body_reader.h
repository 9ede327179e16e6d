// Reading a request body as it arrives: framed by Content-Length, chunked or
// (with neither) by the end of the stream, and decoded by its Content-Encoding.
// The decoded bytes go to a sink, which counts them against whatever cap it
// keeps: nothing is held here beyond one piece. Toolkit-internal.
//
// Framing, as the page server has always read it:
//   - Transfer-Encoding "chunked" (in any case) wins over Content-Length.
//     A chunk's size is read as strtoul reads hex; chunk extensions are
//     ignored, trailers refused. A chunk not followed by CRLF ends the body
//     (the line after it is dropped, and what follows is the next request);
//   - else Content-Length, read as strtoull reads decimal (first header only);
//     0 or a value that is not a number means no body;
//   - else the body runs to the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ui/http_message.h"

namespace kestrova::ui::detail {

// Where a body's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes into out: how many, 0 at the end of the stream, -1 when
  // reading fails (a deadline or a size bound passed, the socket broke).
  virtual std::ptrdiff_t read(char* out, std::size_t size) = 0;
};

// A source over bytes in memory: the end of the bytes is the end of the stream.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
  std::ptrdiff_t read(char* out, std::size_t size) override;
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// Receives decoded body bytes; false stops reading (the read then fails).
using BodySink = std::function<bool(const char* data, std::size_t size)>;

enum class BodyRead {
  Complete,
  // Content-Length was over max_length: the declared bytes were read and
  // dropped (as far as they came), nothing reached the sink.
  TooLarge,
  // Malformed framing or coding, the stream ended or failed early, or the sink stopped.
  Failed,
};

// Reads the body of request from source, handing its decoded bytes to sink.
BodyRead read_body(ByteSource& source, const HttpRequest& request, std::uint64_t max_length, const BodySink& sink);

}  // namespace kestrova::ui::detail
