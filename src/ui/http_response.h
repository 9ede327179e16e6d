// The last touches a response gets before it is sent, and its head as bytes.
// Toolkit-internal.
#pragma once

#include <string>
#include <vector>

#include "ui/byte_ranges.h"
#include "ui/http_message.h"

namespace kestrova::ui::detail {

// What a kept-alive connection promises in its Keep-Alive header.
constexpr const char* kKeepAlive = "timeout=5, max=10000";

// Readies response as the answer to request. An answer from a handler
// (with_content) first gets the request's byte ranges applied, its body
// compressed when the client accepts a coding for its type (see
// content_coding.h) and a Content-Length for a non-empty body. Every answer
// then gets "Connection: close" when the request asked for it (otherwise the
// Keep-Alive header), a text/plain Content-Type for a body without one,
// "Content-Length: 0" for no body, and "Accept-Ranges: bytes" for HEAD.
void finish_response(const HttpRequest& request, const std::vector<ByteRange>& ranges, bool with_content,
                     HttpResponse& response);

// The status line, the headers in order and the empty line that ends them.
std::string response_head(const HttpResponse& response);

}  // namespace kestrova::ui::detail
