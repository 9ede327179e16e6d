/*
 * Answers the requests buffered on one connection, in order. serve_connection finds the next head,
 * refuses a declared body over the limit and gives each accepted request a fresh ConnectionStream;
 * answer then parses the head, runs the router and sends the result through send_response. A false
 * result from answer ends the connection, while true leads to the next pass, which leaves it open
 * once no whole head remains.
 */
#include "ui/http_front.h"

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/byte_ranges.h"
#include "ui/connection_stream.h"
#include "ui/http_response.h"
#include "ui/request_parser.h"

namespace kestrova::ui::detail {

namespace {

// 413 for a body declared larger than the server takes, without reading it.
void refuse_body(const Connection& c) {
  static constexpr char kAnswer[] =
      "HTTP/1.1 413 Payload Too Large\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: 43\r\n"
      "Connection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Cache-Control: no-store\r\n"
      "\r\n"
      "{\"error\": \"the request body is too large\"}\n";
  static_assert(sizeof("{\"error\": \"the request body is too large\"}\n") - 1 == 43);
  // MSG_DONTWAIT keeps a full socket from blocking this thread, and MSG_NOSIGNAL makes a vanished
  // peer an error instead of a SIGPIPE. The result is ignored because the caller closes the
  // connection either way.
  [[maybe_unused]] ssize_t n = ::send(c.fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool send_response(ConnectionStream& stream, const HttpRequest& request, const std::vector<ByteRange>& ranges,
                   bool with_content, HttpResponse& response) {
  finish_response(request, ranges, with_content, response);
  // HEAD loses the body only here, after finish_response has measured it, so Content-Length still
  // states its size.
  return stream.write(response_head(response), request.method == "HEAD" ? std::string_view() : response.body);
}

// Answers the request whose head (as the gate framed it) starts the stream's
// bytes; true when the connection may carry another request.
bool answer(ConnectionStream& stream, std::string_view head, const FrontOptions& options, const Router& router) {
  HeadParse parsed = parse_request_head(head);
  stream.skip(parsed.consumed);  // the head's bytes may move from here on
  HttpRequest& request = parsed.request;
  HttpResponse response;
  response.headers = options.default_headers;
  const std::vector<ByteRange> none;
  if (parsed.status != 0) {
    response.status = parsed.status;
    return send_response(stream, request, none, false, response) && !parsed.unterminated;
  }

  const std::string& connection = request.header("Connection");
  const bool close = connection == "close" || (request.version == "HTTP/1.0" && connection != "Keep-Alive");
  std::vector<ByteRange> ranges;
  if (request.has_header("Range")) {
    std::optional<std::vector<ByteRange>> asked = parse_ranges(request.header("Range"));
    if (!asked) {
      response.status = 416;
      return send_response(stream, request, none, false, response) && !close;
    }
    ranges = std::move(*asked);
  }
  // Comes after the head and Range checks, so a request refused above is not told to send its
  // body.
  if (request.header("Expect") == "100-continue") stream.write("HTTP/1.1 100 Continue\r\n\r\n");

  Exchange exchange{request, stream};
  const bool routed = router(exchange, response);
  // A status still at -1 was left open by the handler: routed gives 200, or 206 with ranges, while
  // a handler's own 302 stays.
  if (response.status == -1) response.status = routed ? (ranges.empty() ? 200 : 206) : 404;
  // The send stands first so that the answer goes out even when the connection is to close.
  return send_response(stream, request, ranges, routed, response) && !close && !exchange.close_after;
}

}  // namespace

bool serve_connection(Connection& connection, const FrontOptions& options, const Router& router,
                      const std::atomic<bool>& serving) {
  for (;;) {
    std::size_t head = head_length(connection.buffer, connection.scanned);
    if (head == 0) return true;
    if (declared_length(std::string_view(connection.buffer).substr(0, head)) > options.max_body) {
      refuse_body(connection);
      return false;
    }
    // With the default max_body and a 500-byte head the limit is 500 + 524288 + 65536 = 590324
    // bytes.
    ConnectionStream stream(connection, ConnectionStream::Clock::now() + options.request_timeout,
                            head + 2 * options.max_body + 65536, options.write_timeout);
    bool keep = answer(stream, std::string_view(connection.buffer).substr(0, head), options, router);
    stream.release();
    // serving is read only after an answer, so a stop lets the current request finish.
    if (!keep || stream.cut() || !serving) return false;
  }
}

}  // namespace kestrova::ui::detail
