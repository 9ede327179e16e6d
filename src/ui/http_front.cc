#include "ui/http_front.h"

#include <sys/socket.h>

#include <memory>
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

// A request parked with its connection until its answer is ready.
struct HeldRequest : Unanswered {
  HttpRequest request;
  std::vector<ByteRange> ranges;
  bool keep = false;  // whether the connection may carry another request after it
  LookAgain later;
  Hold hold;
};

bool send_response(ConnectionStream& stream, const HttpRequest& request, const std::vector<ByteRange>& ranges,
                   bool with_content, HttpResponse& response) {
  finish_response(request, ranges, with_content, response);
  // HEAD loses the body only here, after finish_response has measured it, so Content-Length still
  // states its size.
  return stream.write(response_head(response), request.method == "HEAD" ? std::string_view() : response.body);
}

// Answers the request whose head (as the gate framed it) starts the stream's
// bytes; true when the connection may carry another request. An answer the
// router holds goes into held instead, unsent.
bool answer(ConnectionStream& stream, std::string_view head, const FrontOptions& options, const Router& router,
            std::unique_ptr<HeldRequest>& held) {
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
  if (request.header("Expect") == "100-continue") stream.write("HTTP/1.1 100 Continue\r\n\r\n");

  Exchange exchange{request, stream};
  const bool routed = router(exchange, response);
  if (routed && exchange.later) {
    held = std::make_unique<HeldRequest>();
    held->request = std::move(request);
    held->ranges = std::move(ranges);
    held->keep = !close && !exchange.close_after;
    held->later = std::move(exchange.later);
    held->hold = std::move(exchange.hold);
    return true;
  }
  if (response.status == -1) response.status = routed ? (ranges.empty() ? 200 : 206) : 404;
  return send_response(stream, request, ranges, routed, response) && !close && !exchange.close_after;
}

// Looks again at the request held and answers it when its answer has come;
// true when the connection may go on (to wait again, or to its next request).
bool answer_held(Connection& connection, const FrontOptions& options, HeldRequest& held, bool& answered) {
  HttpResponse response;
  response.headers = options.default_headers;
  answered = held.later(response, held.hold);
  if (!answered) return true;
  if (response.status == -1) response.status = held.ranges.empty() ? 200 : 206;
  ConnectionStream stream(connection, ConnectionStream::Clock::now() + options.request_timeout, 0,
                          options.write_timeout);
  return send_response(stream, held.request, held.ranges, true, response) && held.keep;
}

Served park(Connection& connection, std::unique_ptr<HeldRequest> held) {
  Served served{Served::Next::Park, held->hold};
  connection.unanswered = std::move(held);
  return served;
}

}  // namespace

Served serve_connection(Connection& connection, const FrontOptions& options, const Router& router,
                        const std::atomic<bool>& serving) {
  if (!serving) return {};
  if (connection.unanswered) {
    std::unique_ptr<HeldRequest> held(static_cast<HeldRequest*>(connection.unanswered.release()));
    bool answered = false;
    if (!answer_held(connection, options, *held, answered)) return {};
    if (!answered) return park(connection, std::move(held));
    if (!serving) return {};
  }
  for (;;) {
    std::size_t head = head_length(connection.buffer, connection.scanned);
    if (head == 0) return {Served::Next::Keep, {}};
    if (declared_length(std::string_view(connection.buffer).substr(0, head)) > options.max_body) {
      refuse_body(connection);
      return {};
    }
    ConnectionStream stream(connection, ConnectionStream::Clock::now() + options.request_timeout,
                            head + 2 * options.max_body + 65536, options.write_timeout);
    std::unique_ptr<HeldRequest> held;
    bool keep = answer(stream, std::string_view(connection.buffer).substr(0, head), options, router, held);
    stream.release();
    if (!keep || stream.cut() || !serving) return {};
    if (held) return park(connection, std::move(held));
  }
}

}  // namespace kestrova::ui::detail
