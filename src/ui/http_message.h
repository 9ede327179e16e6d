// The shapes of an HTTP/1.1 request and response as the page server's front
// reads and answers them. Toolkit-internal.
//
// Header names compare without regard to case; a name may occur more than
// once, and lookups give the first occurrence in the order received (or set).
// The headers of a response go out sorted by name in that same order.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kestrova::ui::detail {

// Orders header names by their ASCII lowercase form.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

struct HttpRequest {
  std::string method;   // "GET", "POST", ...
  std::string target;   // as sent, without any fragment
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::string path;     // the target's path, percent-decoded
  HttpHeaders headers;  // values percent-decoded
  // The query's parameters, names and values percent-decoded with "+" as a space.
  std::multimap<std::string, std::string> params;

  bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
  // The first value of a header, or "" without one.
  const std::string& header(std::string_view name) const;
  bool has_param(std::string_view name) const { return params.find(std::string(name)) != params.end(); }
  // The first value of a query parameter, or "" without one.
  std::string param(std::string_view name) const;
};

struct HttpResponse {
  int status = -1;  // -1 until a handler sets it
  HttpHeaders headers;
  std::string body;

  bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
  const std::string& header(std::string_view name) const;
  // Adds a header (after any of the same name); a name or value holding a CR
  // or LF is dropped, so no header can split the response.
  void set_header(std::string_view name, std::string_view value);
  // Sets the body and its Content-Type, replacing any Content-Type before.
  void set_content(std::string body_text, std::string_view content_type);
};

// The reason phrase of a status code ("Not Found"); "Internal Server Error"
// for a code without one.
const char* status_message(int status);

}  // namespace kestrova::ui::detail
