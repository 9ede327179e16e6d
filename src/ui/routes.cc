// Routes: literal paths and patterns with "{name}" segments, matched against
// the still percent-encoded path of a request.
#include <algorithm>

#include "common/json_parse.h"
#include "ui/app.h"

namespace kestrova::ui {

namespace {

// The path must start with "/", since the scan begins behind it; on an empty path substr would
// throw. Both callers check this first. A slash at the end gives an empty last segment, so "/a"
// and "/a/" are different routes.
std::vector<std::string> split_segments(std::string_view path) {
  // "/" -> {""}; "/a/b" -> {"a", "b"}; "/a/" -> {"a", ""}
  std::vector<std::string> out;
  std::size_t pos = 1;
  for (;;) {
    std::size_t slash = path.find('/', pos);
    out.emplace_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) return out;
    pos = slash + 1;
  }
}

bool is_parameter(const std::string& segment) {
  // The size test comes first because front() and back() need a non-empty string. "{}" passes here
  // and is refused in add for its empty name.
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parameter's value from its segment: percent-decoded, valid UTF-8, not
// empty, no "/"; nullopt otherwise.
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    // Both digits must lie inside the segment, so "a%4" is refused and not kept as it stands.
    if (i + 2 >= segment.size()) return std::nullopt;
    int hi = hex_value(segment[i + 1]);
    int lo = hex_value(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The tests run on the decoded bytes: "%2F" is refused because it has become a "/", while
  // "a%20b" gives "a b".
  if (out.empty() || out.find('/') != std::string::npos || !json::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

// Returns a pointer into values_, valid as long as this object keeps its values, or nullptr when
// the name is unknown.
const std::string* RouteParams::find(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return &value;
  }
  return nullptr;
}

const std::string& RouteParams::at(std::string_view name) const {
  if (const std::string* value = find(name)) return *value;
  throw Error("the route has no parameter \"" + std::string(name) + "\"");
}

bool is_local_href(std::string_view href) {
  // Browsers read "//host" and "/\host" as the address of another server, so the second character
  // must be neither slash nor backslash. "/" alone is fine.
  if (href.empty() || href[0] != '/' || (href.size() > 1 && (href[1] == '/' || href[1] == '\\'))) return false;
  for (char c : href) {
    auto u = static_cast<unsigned char>(c);
    // Browsers drop tabs and line ends from a URL, which would turn a slash, a tab and a slash
    // into "//". The unsigned value matters: as a negative char, a UTF-8 byte would be below 0x20
    // and be refused.
    if (u <= 0x20 || u == 0x7f || c == '\\') return false;
  }
  return true;
}

// Registers a page or a download; route and download each pass one function and leave the other
// empty. All checks come before the push_back at the end, so a refused pattern leaves routes_
// unchanged.
void App::add(std::string pattern, Builder page, DownloadFn download) {
  if (pattern.empty() || pattern[0] != '/') throw Error("a route path starts with \"/\": \"" + pattern + "\"");
  // Only the whole segment is reserved: "/_uix" is allowed.
  if (pattern.rfind("/_ui/", 0) == 0 || pattern == "/_ui") {
    throw Error("the route \"" + pattern + "\" is reserved by the page toolkit");
  }
  std::string::size_type q = pattern.find_first_of("?#");
  if (q != std::string::npos) throw Error("a route has no query or fragment: \"" + pattern + "\"");
  Route route;
  route.segments = split_segments(pattern);
  std::vector<std::string> names;
  for (const std::string& segment : route.segments) {
    bool braces = segment.find_first_of("{}") != std::string::npos;
    if (!braces) continue;
    // A segment with braces that is no parameter, such as "a{x}", gets an empty name and so ends
    // in the same error as "{}". "{a{b}" is caught by the brace left in its name.
    std::string name = is_parameter(segment) ? segment.substr(1, segment.size() - 2) : std::string();
    if (name.empty() || name.find_first_of("{}") != std::string::npos) {
      throw Error("the route \"" + pattern + "\" has a malformed parameter \"" + segment +
                  "\"; a parameter is a whole segment \"{name}\"");
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw Error("the route \"" + pattern + "\" names the parameter \"" + name + "\" twice");
    }
    names.push_back(name);
    // One parameter is enough to move the route to the second pass of resolve.
    route.literal = false;
  }
  // "/a/{x}" and "/a/{y}" are one route: they fit the same paths.
  auto shape = [](const std::vector<std::string>& segments) {
    std::vector<std::string> out;
    out.reserve(segments.size());
    for (const std::string& s : segments) out.push_back(is_parameter(s) ? "{}" : s);
    return out;
  };
  for (const Route& other : routes_) {
    // "/a/new" and "/a/{x}" have different shapes and may both exist. A literal segment cannot be
    // mistaken for the "{}" mark, because braces in literals were refused above.
    if (shape(other.segments) == shape(route.segments)) {
      throw Error("the route \"" + pattern + "\" is registered already");
    }
  }
  route.pattern = std::move(pattern);
  route.page = std::move(page);
  route.download = std::move(download);
  routes_.push_back(std::move(route));
}

App& App::route(std::string pattern, Builder builder) {
  // Tested here because add takes an empty function to mean the other sort of route.
  if (!builder) throw Error("the route \"" + pattern + "\" has no page builder");
  add(std::move(pattern), std::move(builder), {});
  return *this;
}

App& App::download(std::string pattern, DownloadFn fn) {
  if (!fn) throw Error("the download route \"" + pattern + "\" has no function");
  add(std::move(pattern), {}, std::move(fn));
  return *this;
}

App& App::nav(std::string text, std::string href) {
  if (text.empty()) throw Error("a navigation entry needs a text");
  if (!is_local_href(href)) throw Error("a navigation entry leads to a path on this server, not \"" + href + "\"");
  nav_.push_back(NavEntry{std::move(text), std::move(href)});
  return *this;
}

App& App::nav_status(std::function<std::string()> text, std::string href, const Signal& changed) {
  if (!is_local_href(href)) throw Error("a nav status leads to a path on this server, not \"" + href + "\"");
  // Keeps the address of changed, so the signal must live as long as this status is in use. A
  // second call replaces the first.
  nav_status_ = NavStatus{std::move(text), std::move(href), &changed};
  return *this;
}

std::optional<Resolved> App::resolve(std::string_view target) const {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::vector<std::string> segments = split_segments(path);
  auto answer = [](const Route& r, RouteParams params) {
    // The pointers lead to the functions inside routes_, which the result does not own. The one
    // the route lacks is null, so the caller can tell a page from a download.
    return Resolved{r.page ? &r.page : nullptr, r.download ? &r.download : nullptr, std::move(params)};
  };
  // Literal routes go first, so "/a/new" wins over "/a/{x}" whichever was registered earlier. The
  // comparison is with the encoded text: "/%61" does not match "/a".
  for (const Route& r : routes_) {
    if (r.literal && r.segments == segments) return answer(r, {});
  }
  // Among patterns the first registered one that fits wins: "/a/b" fits both "/a/{x}" and
  // "/{y}/b".
  for (const Route& r : routes_) {
    if (r.literal || r.segments.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < segments.size() && fits; ++i) {
      fits = is_parameter(r.segments[i]) || r.segments[i] == segments[i];
    }
    if (!fits) continue;
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!is_parameter(r.segments[i])) continue;
      std::optional<std::string> value = decode_segment(segments[i]);
      // This ends the whole search; later patterns that might fit are not tried.
      if (!value) return std::nullopt;  // a parameter that cannot name anything
      values.emplace_back(r.segments[i].substr(1, r.segments[i].size() - 2), std::move(*value));
    }
    if (fits) return answer(r, RouteParams(std::move(values)));
  }
  return std::nullopt;
}

const Builder* App::find(std::string_view path) const {
  auto resolved = resolve(path);
  // nullptr means either no match or a download route. The pointer outlives resolved because it
  // leads into routes_; the route's parameters are lost, so a caller who needs them uses resolve.
  return resolved ? resolved->page : nullptr;
}

}  // namespace kestrova::ui
