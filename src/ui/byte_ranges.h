// Byte ranges: the Range header of a request and the parts of a reply's body
// it asks for. Toolkit-internal.
//
// Any answer with a body honours a request's ranges: one range gives that
// slice with a Content-Range header (a range that starts past the end gives
// 416 and no body); several give a multipart/byteranges body. A Range header
// that is not "bytes=" with first-last pairs (either end may be left out,
// first not after last) is refused with 416 before anything else is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/http_message.h"

namespace kestrova::ui::detail {

// first-last as sent, -1 for an end left out ("500-" or "-500").
struct ByteRange {
  std::int64_t first = -1;
  std::int64_t last = -1;
};

// The ranges of a Range header value; nothing when it cannot be read.
std::optional<std::vector<ByteRange>> parse_ranges(const std::string& value);

// Where a range lies in a body of size bytes: its offset and length. The
// length may reach past the end of the body (and wraps round for a range
// that starts past it); the Content-Range header shows it as it is.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
};
Span span_of(ByteRange range, std::size_t size);
// "bytes <first>-<last>/<size>" for a span.
std::string content_range(Span span, std::size_t size);

// A response answering several ranges: its Content-Type replaced by
// multipart/byteranges with a fresh boundary (even when it has no body).
struct Byteranges {
  std::string boundary;
  std::string content_type;  // the one replaced, for the parts; "" for none
};
Byteranges start_byteranges(HttpResponse& response);

// Cuts response's non-empty body down to ranges (not empty): one slice, or
// (with the boundary from start_byteranges) one part per range. Sets 416 and
// drops the body when a range starts past its end.
void apply_ranges(const std::vector<ByteRange>& ranges, const Byteranges& multipart, HttpResponse& response);

}  // namespace kestrova::ui::detail
