/*
 * Completes a response's headers and body, then writes its head as text. finish_response must run
 * before response_head, which prints the status and headers just as it finds them. Content
 * handling comes first within it, since the later defaults depend on which headers and body that
 * step leaves.
 */
#include "ui/http_response.h"

#include "ui/content_coding.h"

namespace kestrova::ui::detail {

namespace {

void apply_content(const HttpRequest& request, const std::vector<ByteRange>& ranges, HttpResponse& response) {
  Byteranges multipart;
  if (ranges.size() > 1) multipart = start_byteranges(response);
  // Decided on the type start_byteranges left: a multipart/byteranges body is never compressed.
  Coding coding = reply_coding(response.header("Content-Type"), request.header("Accept-Encoding"));
  // An empty body has nothing to cut or compress; finish_response gives it its zero length.
  if (response.body.empty()) return;
  // Ranges count bytes of the uncompressed body, so they are cut before compression.
  if (!ranges.empty()) apply_ranges(ranges, multipart, response);
  if (coding != Coding::None) {
    // Without a result from compress the body stays plain and no Content-Encoding is claimed.
    if (std::optional<std::string> packed = compress(coding, response.body)) {
      response.body = std::move(*packed);
      response.set_header("Content-Encoding", coding == Coding::Brotli ? "br" : "gzip");
    }
  }
  // Measured last, because both ranges and compression change the size.
  response.set_header("Content-Length", std::to_string(response.body.size()));
}

}  // namespace

void finish_response(const HttpRequest& request, const std::vector<ByteRange>& ranges, bool with_content,
                     HttpResponse& response) {
  if (with_content) apply_content(request, ranges, response);
  if (request.header("Connection") == "close") {
    response.set_header("Connection", "close");
  } else {
    response.set_header("Keep-Alive", kKeepAlive);
  }
  if (!response.has_header("Content-Type") && !response.body.empty()) {
    response.set_header("Content-Type", "text/plain");
  }
  // A Content-Length already set is kept, even beside an empty body.
  if (!response.has_header("Content-Length") && response.body.empty()) response.set_header("Content-Length", "0");
  if (!response.has_header("Accept-Ranges") && request.method == "HEAD") {
    response.set_header("Accept-Ranges", "bytes");
  }
}

std::string response_head(const HttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + status_message(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace kestrova::ui::detail
