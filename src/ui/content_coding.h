// Content codings both ways: gzip and brotli for the bodies of replies when the
// client accepts them, and gzip, deflate and brotli request bodies decoded as
// they arrive. Toolkit-internal.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::ui::detail {

enum class Coding { None, Gzip, Brotli };

// The coding a reply's body is sent in: brotli when the Accept-Encoding value
// names "br", else gzip when it names "gzip", and none for a Content-Type
// that does not compress (only text/* but text/event-stream, and SVG,
// JavaScript, JSON, XML and XHTML do).
Coding reply_coding(std::string_view content_type, std::string_view accept_encoding);

// The body compressed whole (brotli at its default quality, gzip at zlib's
// default level); nothing when the compressor fails.
std::optional<std::string> compress(Coding coding, std::string_view body);

// Receives decoded bytes; false stops the decoding.
using DecodedSink = std::function<bool(const char* data, std::size_t size)>;

// Decodes a request body piece by piece as it arrives.
class BodyDecoder {
 public:
  virtual ~BodyDecoder() = default;
  // Decodes the next piece, handing what it yields to sink; false when the
  // piece does not continue a valid stream (or the sink said stop).
  virtual bool decode(const char* data, std::size_t size, const DecodedSink& sink) = 0;
};

// The decoder for a Content-Encoding value: "gzip" and "deflate" (zlib or
// gzip framed), anything naming "br" for brotli; nullptr for any other value,
// whose body is taken as it comes.
std::unique_ptr<BodyDecoder> decoder_for(std::string_view content_encoding);

}  // namespace kestrova::ui::detail
