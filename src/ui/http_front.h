// The HTTP/1.1 front of the page server: answers, one after another, the
// requests that have arrived whole on a gated connection. Toolkit-internal.
//
// For each request head (see request_parser.h):
//   - a Content-Length over max_body is answered 413 at once, the body
//     unread, and the connection closed;
//   - a head that cannot be read gets 400 (414 for a request line over
//     8 KiB), a Range header that cannot be read 416, without a handler;
//   - "Expect: 100-continue" gets its interim answer first;
//   - the router answers; what it leaves unrouted is 404 (or its status); an
//     answer the router holds (Exchange::later) leaves the connection to be
//     parked, and is sent once a later look finds it;
//   - the answer carries the default headers and goes out as http_response.h
//     readies it; HEAD gets no body.
// A body must arrive within 10 s of its head and may take at most
// 2 * max_body + 64 KiB of the connection (chunked and compressed bodies
// count what they decode to against max_body in the handlers). The
// connection is closed after HTTP/1.0 (without "Connection: Keep-Alive"),
// "Connection: close", a body left unread or cut short, a failed write or
// once the server stops; otherwise it waits for its next request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "ui/connection_gate.h"
#include "ui/http_message.h"
#include "ui/server_routes.h"

namespace kestrova::ui::detail {

struct FrontOptions {
  std::size_t max_body = std::size_t{256} * 1024;
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds write_timeout{30000};
  HttpHeaders default_headers;
};

// Answers a request into the response; false when no route takes it.
using Router = std::function<bool(Exchange& exchange, HttpResponse& response)>;

// What becomes of a connection the front is done with for now.
struct Served {
  enum class Next {
    Close,  // closed
    Keep,   // waits for its next request
    Park,   // its request waits for its answer: parked as hold says, then served again
  };
  Next next = Next::Close;
  Hold hold;
};

// Answers the requests of a connection whose head has arrived (first the
// held one it carries back from being parked, looked at again), as long as
// the next one is already there. Once serving is false, nothing more is
// answered and the connection is closed.
Served serve_connection(Connection& connection, const FrontOptions& options, const Router& router,
                        const std::atomic<bool>& serving);

}  // namespace kestrova::ui::detail
