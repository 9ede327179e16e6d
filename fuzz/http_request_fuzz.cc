// The page server's front on arbitrary connection bytes: the request head is
// read where the connection gate would pass one on, then the body with the
// framing and coding the head declares, then a reply gets the head's byte
// ranges and the coding it accepts. A head takes at least a line and no more
// than it was given, a request that is read names a method and version the
// server knows, the body hands over no more than its sink takes, and a reply
// says its body's true length. The access rules of browser mode let a request
// pass only when it names this server and carries the token (at the loopback
// address) or the cookie (at the launch's own host name), or is the way in
// there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_home.h"
#include "ui/body_reader.h"
#include "ui/byte_ranges.h"
#include "ui/connection_gate.h"
#include "ui/http_response.h"
#include "ui/request_parser.h"
#include "ui/request_rules.h"

namespace detail = kestrova::ui::detail;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t scanned = 0;
  const std::size_t head = detail::head_length(bytes, scanned);
  if (head == 0 || head > std::size_t{16} * 1024) return 0;  // the gate holds it, or answers 431

  detail::HeadParse parsed = detail::parse_request_head(std::string_view(bytes).substr(0, head));
  if (parsed.consumed == 0 || parsed.consumed > head) fail("a head took no line, or more than the head");
  if (parsed.status != 0 && parsed.status != 400 && parsed.status != 414) fail("a head answered another status");
  if (parsed.unterminated && parsed.consumed != head) fail("an unterminated head left bytes behind");
  if (parsed.status != 0) return 0;
  const detail::HttpRequest& request = parsed.request;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") fail("a request with another version");
  if (request.method.empty() || request.target.find('#') != std::string::npos) fail("a malformed request line passed");

  const detail::AccessRules rules{8080, false, "tok", "kestrova_ui_8080", "c00kie", "k-fuzz.localhost"};
  if (detail::check_access(request, rules) == detail::Verdict::Pass) {
    if (!detail::is_own_authority(request.header("Host"), rules.port, rules.visit_host)) fail("a foreign host passed");
    const bool entered = detail::at_visit_host(request, rules)
                             ? request.path == "/_ui/enter" || detail::has_cookie(request, rules)
                             : request.param("token") == rules.token;
    if (!entered) fail("a request passed without the token or the cookie");
  }

  constexpr std::size_t kCap = 4096;
  std::size_t taken = 0;
  detail::MemorySource source(std::string_view(bytes).substr(parsed.consumed));
  const std::size_t available = source.left();
  detail::BodyRead read = detail::read_body(source, request, kCap, [&taken](const char*, std::size_t n) {
    if (taken + n > kCap) return false;
    taken += n;
    return true;
  });
  if (taken > kCap) fail("the body passed its cap");
  if (source.left() > available) fail("the body reader gave bytes back");
  if (read == detail::BodyRead::TooLarge && taken != 0) fail("a body over its declared limit reached the sink");

  std::vector<detail::ByteRange> ranges;
  if (request.has_header("Range")) {
    std::optional<std::vector<detail::ByteRange>> asked = detail::parse_ranges(request.header("Range"));
    if (!asked) return 0;
    if (asked->empty()) fail("a Range header read as no ranges");
    ranges = std::move(*asked);
  }
  detail::HttpResponse response;
  response.status = 200;
  response.set_content(std::string(200, 'r') + request.path, request.header("X-Type"));
  detail::finish_response(request, ranges, true, response);
  if (response.header("Content-Length") != std::to_string(response.body.size())) fail("a reply misstates its length");
  if (detail::response_head(response).find("\r\n\r\n") + 4 != detail::response_head(response).size()) {
    fail("a reply's head holds an empty line before its end");
  }
  return 0;
}
