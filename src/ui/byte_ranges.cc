/*
 * Parses a Range header and cuts a response body down to the ranges asked for. parse_ranges()
 * yields pairs of first and last byte, with -1 for a number left out, and span_of() turns a pair
 * into offset and length once the body size is known. For more than one range, start_byteranges()
 * must run before apply_ranges(), which needs its boundary and the original content type for the
 * parts.
 */
#include "ui/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "ui/internal.h"

namespace kestrova::ui::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// What a regular expression's \s takes.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A run of digits as a number, -1 for none; nothing when it overflows.
std::optional<std::int64_t> number(std::string_view digits) {
  if (digits.empty()) return -1;
  std::int64_t n = 0;
  for (char c : digits) {
    // Checked before multiplying, which could overflow. After 922337203685477580 a 7 still fits
    // and gives the maximum; an 8 is refused.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// The value bytes=0-99,-50 gives {0, 99} and {-1, 50}. An empty list or a trailing comma is
// refused, so a result holds at least one range.
std::optional<std::vector<ByteRange>> parse_ranges(const std::string& value) {
  static constexpr std::string_view kUnit = "bytes=";
  std::string_view rest(value);
  if (rest.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  rest.remove_prefix(kUnit.size());
  std::vector<ByteRange> ranges;
  for (bool first_item = true;; first_item = false) {
    // White space may follow a comma but not the equals sign.
    if (!first_item) {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    }
    std::size_t dash = 0;
    while (dash < rest.size() && is_digit(rest[dash])) ++dash;
    if (dash == rest.size() || rest[dash] != '-') return std::nullopt;
    std::size_t end = dash + 1;
    while (end < rest.size() && is_digit(rest[end])) ++end;
    std::optional<std::int64_t> first = number(rest.substr(0, dash));
    std::optional<std::int64_t> last = number(rest.substr(dash + 1, end - dash - 1));
    if (!first || !last || (*first != -1 && *last != -1 && *first > *last)) return std::nullopt;
    ranges.push_back({*first, *last});
    rest.remove_prefix(end);
    if (rest.empty()) return ranges;
    if (rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
  }
}

// With size 1000, {-1, 200} gives offset 800 and length 200, and {-1, 5000} is clamped to the
// whole body. {-1, 0} gives offset 1000 and length 0, which apply_ranges() answers with 416.
Span span_of(ByteRange range, std::size_t size) {
  if (range.first == -1 && range.last == -1) return {0, size};
  const auto slen = static_cast<std::int64_t>(size);
  if (range.first == -1) {
    range.first = std::max<std::int64_t>(0, slen - range.last);
    range.last = slen - 1;
  }
  if (range.last == -1) range.last = slen - 1;
  // A range starting past the end has last < first: the length wraps round.
  return {static_cast<std::size_t>(range.first), static_cast<std::size_t>(range.last - range.first) + 1};
}

std::string content_range(Span span, std::size_t size) {
  return "bytes " + std::to_string(span.offset) + "-" + std::to_string(span.offset + span.length - 1) + "/" +
         std::to_string(size);
}

// Moves the response's own Content-Type into the result, because the header now has to name the
// multipart form.
Byteranges start_byteranges(HttpResponse& response) {
  Byteranges multipart;
  // 45 characters, as the server's boundaries have always been long.
  multipart.boundary = "--kestrova-byte-ranges-" + random_hex(11);
  auto it = response.headers.find("Content-Type");
  if (it != response.headers.end()) {
    multipart.content_type = it->second;
    response.headers.erase(it);
  }
  response.headers.emplace("Content-Type", "multipart/byteranges; boundary=" + multipart.boundary);
  return multipart;
}

void apply_ranges(const std::vector<ByteRange>& ranges, const Byteranges& multipart, HttpResponse& response) {
  const std::size_t size = response.body.size();
  if (ranges.size() == 1) {
    Span span = span_of(ranges.front(), size);
    response.set_header("Content-Range", content_range(span, size));
    // substr throws for an offset beyond the end, so the check comes first.
    if (span.offset < size) {
      response.body = response.body.substr(span.offset, span.length);
    } else {
      response.body.clear();
      response.status = 416;
    }
    return;
  }
  // Collected apart from the body, since each range is cut from the original; one range past the
  // end drops them all.
  std::string parts;
  for (const ByteRange& range : ranges) {
    Span span = span_of(range, size);
    if (span.offset >= size) {
      response.body.clear();
      response.status = 416;
      return;
    }
    parts += "--" + multipart.boundary + "\r\n";
    if (!multipart.content_type.empty()) parts += "Content-Type: " + multipart.content_type + "\r\n";
    parts += "Content-Range: " + content_range(span, size) + "\r\n\r\n";
    parts.append(response.body, span.offset, span.length);
    parts += "\r\n";
  }
  parts += "--" + multipart.boundary + "--\r\n";
  response.body = std::move(parts);
}

}  // namespace kestrova::ui::detail
