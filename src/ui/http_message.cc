/*
 * Implements the header and parameter lookups and the response setters on the two message structs,
 * plus the table of reason phrases. Requests and responses share one multimap type ordered by
 * HeaderNameLess, so both find headers through first_value and ignore case in the same way.
 * Setters only ever add to that map, except set_content, which clears the old Content-Type first.
 */
#include "ui/http_message.h"

#include <algorithm>

namespace kestrova::ui::detail {

namespace {

// Maps only A to Z, whatever the locale; bytes above 0x7F pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_crlf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Returns a reference in both cases: to the entry in the map, valid only while that entry exists,
// or to the static empty string, which is why kNone can't be a plain local.
const std::string& first_value(const HttpHeaders& headers, std::string_view name) {
  static const std::string kNone;
  auto it = headers.find(name);
  return it == headers.end() ? kNone : it->second;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned so that bytes above 0x7F sort alike whether char is signed or not.
    // "ETag" and "etag" are each not less than the other, which makes them the same key.
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  });
}

const std::string& HttpRequest::header(std::string_view name) const { return first_value(headers, name); }

std::string HttpRequest::param(std::string_view name) const {
  // params uses the default string ordering, so names are case-sensitive here and the lookup needs
  // a real std::string, unlike the headers.
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

const std::string& HttpResponse::header(std::string_view name) const { return first_value(headers, name); }

void HttpResponse::set_header(std::string_view name, std::string_view value) {
  // The whole header is left out, not cleaned, and the caller gets no sign of it.
  if (has_crlf(name) || has_crlf(value)) return;
  headers.emplace(std::string(name), std::string(value));
}

void HttpResponse::set_content(std::string body_text, std::string_view content_type) {
  body = std::move(body_text);
  // set_header adds without replacing, so the old entries must go first or two types would be
  // sent. content_type must therefore not be a view of this response's own Content-Type value,
  // which is freed here.
  auto [first, last] = headers.equal_range("Content-Type");
  headers.erase(first, last);
  set_header("Content-Type", content_type);
}

const char* status_message(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocol";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Only the phrase falls back, not the number: 418 would go out as "418 Internal Server
      // Error".
      return "Internal Server Error";
  }
}

}  // namespace kestrova::ui::detail
