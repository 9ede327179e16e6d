/*
 * Compresses whole reply bodies in one call and decodes request bodies piece by piece, with zlib
 * for gzip and deflate and the Brotli library for brotli. reply_coding() settles on a coding from
 * the content type and the client's header, and compress() then runs it over the complete body in
 * memory. decoder_for() returns an object that keeps the library's stream state between decode()
 * calls, so the pieces of a body must go to the same object in the order they arrive. Both
 * directions work through a fixed buffer, and a decoder hands its output to the sink as it goes
 * instead of collecting it.
 */
#include "ui/content_coding.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace kestrova::ui::detail {

namespace {

constexpr std::size_t kBufferSize = 16384;

bool compressible(std::string_view type) {
  // Types outside text/ are compared whole: "text/html; charset=utf-8" passes by its prefix, while
  // "application/json; charset=utf-8" does not match.
  return (type.rfind("text/", 0) == 0 && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" || type == "application/xml" ||
         type == "application/xhtml+xml";
}

// The outer loop feeds slices of at most UINT_MAX bytes, since zlib counts input in uInt; the
// inner one drains deflate until it leaves room in the buffer. An empty body still makes one pass
// with Z_FINISH and gives a complete gzip stream.
std::optional<std::string> gzip(std::string_view body) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write gzip framing instead of its own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  std::array<char, kBufferSize> buffer{};
  bool ok = true;
  do {
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), UINT_MAX));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    body.remove_prefix(z.avail_in);
    int flush = body.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.avail_out = static_cast<uInt>(buffer.size());
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      // Z_BUF_ERROR is no failure: when output ends exactly at the buffer's end, one more call
      // follows that may find nothing to do.
      ok = deflate(&z, flush) != Z_STREAM_ERROR;
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (ok && z.avail_out == 0);
  } while (ok && !body.empty());
  deflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> brotli(std::string_view body) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, kBufferSize> buffer{};
  std::size_t available_in = body.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(body.data());
  bool ok = true;
  // The whole body is offered at once with FINISH; each pass takes up to one buffer of output, and
  // the encoder advances next_in and available_in itself.
  while (ok && !BrotliEncoderIsFinished(state)) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out, &next_out,
                                     nullptr) == BROTLI_TRUE;
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliEncoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

class InflateDecoder : public BodyDecoder {
 public:
  InflateDecoder() { valid_ = inflateInit2(&z_, 32 + 15) == Z_OK; }  // zlib or gzip framing, told by the header
  ~InflateDecoder() override {
    if (valid_) inflateEnd(&z_);
  }
  // A copy would share zlib's internal state with the original, and both would end it.
  InflateDecoder(const InflateDecoder&) = delete;
  InflateDecoder& operator=(const InflateDecoder&) = delete;

  bool decode(const char* data, std::size_t size, const DecodedSink& sink) override {
    if (!valid_) return false;
    std::array<char, kBufferSize> buffer{};
    while (size > 0) {
      if (ended_) return false;  // bytes after the end of the stream
      z_.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      data += z_.avail_in;
      size -= z_.avail_in;
      do {
        z_.avail_out = static_cast<uInt>(buffer.size());
        z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
        int ret = inflate(&z_, Z_NO_FLUSH);
        // Z_BUF_ERROR may only mean that the previous call used all input and filled the buffer
        // exactly; the check below tells that from being stuck.
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return false;
        std::size_t produced = buffer.size() - z_.avail_out;
        if (produced > 0 && !sink(buffer.data(), produced)) return false;
        if (ret == Z_STREAM_END) {
          ended_ = true;
          if (z_.avail_in > 0) return false;
        } else if (ret == Z_BUF_ERROR && z_.avail_in > 0) {
          return false;  // no progress with input left
        }
      } while (!ended_ && (z_.avail_in > 0 || z_.avail_out == 0));
    }
    return true;
  }

 private:
  z_stream z_{};
  bool valid_ = false;
  bool ended_ = false;
};

class BrotliDecoder : public BodyDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;

  bool decode(const char* data, std::size_t size, const DecodedSink& sink) override {
    // A finished stream refuses even an empty piece here, where InflateDecoder accepts one.
    if (!state_ || result_ == BROTLI_DECODER_RESULT_SUCCESS || result_ == BROTLI_DECODER_RESULT_ERROR) return false;
    std::size_t available_in = size;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(data);
    std::array<std::uint8_t, kBufferSize> buffer{};
    // Lets the loop run at least once; the first pass replaces it.
    result_ = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result_ == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t available_out = buffer.size();
      std::uint8_t* next_out = buffer.data();
      result_ = BrotliDecoderDecompressStream(state_, &available_in, &next_in, &available_out, &next_out, nullptr);
      if (result_ == BROTLI_DECODER_RESULT_ERROR) return false;
      std::size_t produced = buffer.size() - available_out;
      if (produced > 0 && !sink(reinterpret_cast<const char*>(buffer.data()), produced)) return false;
    }
    return true;  // finished, or waiting for the next piece
  }

 private:
  BrotliDecoderState* state_;
  // Starts as needing input so that the first decode() gets past its guard.
  BrotliDecoderResult result_ = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
};

}  // namespace

Coding reply_coding(std::string_view content_type, std::string_view accept_encoding) {
  if (!compressible(content_type)) return Coding::None;
  if (accept_encoding.find("br") != std::string_view::npos) return Coding::Brotli;
  if (accept_encoding.find("gzip") != std::string_view::npos) return Coding::Gzip;
  return Coding::None;
}

std::optional<std::string> compress(Coding coding, std::string_view body) {
  switch (coding) {
    case Coding::Gzip:
      return gzip(body);
    case Coding::Brotli:
      return brotli(body);
    case Coding::None:
      break;
  }
  // Coding::None gives a plain copy, so an empty optional means that a compressor failed.
  return std::string(body);
}

std::unique_ptr<BodyDecoder> decoder_for(std::string_view content_encoding) {
  if (content_encoding == "gzip" || content_encoding == "deflate") return std::make_unique<InflateDecoder>();
  if (content_encoding.find("br") != std::string_view::npos) return std::make_unique<BrotliDecoder>();
  return nullptr;
}

}  // namespace kestrova::ui::detail
