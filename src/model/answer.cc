#include "model/answer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/json_parse.h"
#include "common/text.h"

namespace kestrova::model {

namespace {

using Byte = unsigned char;

const Byte* _skip_space(const Byte* p, const Byte* end) {
  while (p < end) {
    const std::size_t n =
        text::white_space_at(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (n == 0) break;
    p += n;
  }
  return p;
}

bool _fence_at(const Byte* p, const Byte* end) { return end - p >= 3 && p[0] == '`' && p[1] == '`' && p[2] == '`'; }

// The first c in [p, end), or nullptr. Looks at a few bytes in place before
// handing over to memchr, so that dense text does not pay a call per hit.
const Byte* _find(const Byte* p, const Byte* end, Byte c) {
  for (const Byte* near = std::min(end, p + 16); p < near; ++p)
    if (*p == c) return p;
  return p < end ? static_cast<const Byte*>(std::memchr(p, c, static_cast<std::size_t>(end - p))) : nullptr;
}

// The group of the leftmost match of the fence pattern
//   ```(?:json)?\s*(\{.*?\})\s*```
// with the shortest group at that position.
//
// Where a match can start is fixed by its opening: three backticks, "json" if
// present (without it the "j" could not be followed by white space or "{"),
// all the white space after it, then "{". Openings that reach a "{" lie
// strictly one after another, each "{" past the previous one, so the closers
// after a later opening are a subset of those after the first: if the first
// such opening has no closer ("}", white space, three backticks) after its
// "{", nothing matches at all. Hence one pass: find the first opening, then
// its first closer.
std::optional<std::string_view> _fenced_group(std::string_view text) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  while ((p = _find(p, end, '`'))) {
    // In a run of backticks only its last three can open a fence: after any
    // earlier three comes another backtick, which is neither "json", white
    // space nor "{".
    const Byte* run = p;
    while (p < end && *p == '`') ++p;
    if (p - run < 3) continue;
    const Byte* open = p;
    if (end - open >= 4 && std::memcmp(open, "json", 4) == 0) open += 4;
    open = _skip_space(open, end);
    if (open == end || *open != '{') continue;

    for (const Byte* close = open + 1; (close = _find(close, end, '}')); ++close) {
      if (_fence_at(_skip_space(close + 1, end), end))
        return std::string_view(reinterpret_cast<const char*>(open), static_cast<std::size_t>(close + 1 - open));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The end (one past) of the first balanced span that starts at body[0] == '{',
// or npos when the braces never balance. openers receives the number of "{"
// and "[" up to that end (or in the whole body), a bound on how deep the span
// can nest.
std::size_t _balanced_end(std::string_view body, std::size_t& openers) {
  const Byte* const begin = reinterpret_cast<const Byte*>(body.data());
  const Byte* const end = begin + body.size();
  std::size_t depth = 0;
  std::size_t brackets = 0;
  std::size_t braces = 0;
  const Byte* p = begin;
  // A block with fewer "}" than the depth cannot bring the depth to zero: it
  // is only counted, in a loop the compiler vectorises. Other blocks, and the
  // tail, go byte by byte.
  constexpr std::size_t kBlock = 64;
  while (p < end) {
    if (static_cast<std::size_t>(end - p) >= kBlock) {
      std::size_t opens = 0, closes = 0, squares = 0;
      for (std::size_t i = 0; i < kBlock; ++i) {
        opens += p[i] == '{';
        closes += p[i] == '}';
        squares += p[i] == '[';
      }
      if (closes < depth) {
        depth = depth + opens - closes;
        braces += opens;
        brackets += squares;
        p += kBlock;
        continue;
      }
      for (const Byte* block_end = p + kBlock; p < block_end; ++p) {
        if (*p == '{') {
          ++depth;
          ++braces;
        } else if (*p == '[') {
          ++brackets;
        } else if (*p == '}' && --depth == 0) {
          openers = braces + brackets;
          return static_cast<std::size_t>(p + 1 - begin);
        }
      }
      continue;
    }
    if (*p == '{') {
      ++depth;
      ++braces;
    } else if (*p == '[') {
      ++brackets;
    } else if (*p == '}') {
      if (--depth == 0) {
        openers = braces + brackets;
        return static_cast<std::size_t>(p + 1 - begin);
      }
    }
    ++p;
  }
  openers = braces + brackets;
  return std::string_view::npos;
}

// Whether a span nests objects and arrays deeper than the reader takes. Such
// a span cannot parse, and finding that out by parsing would first allocate
// buffers several times its size. Exact for well-formed JSON: braces and
// brackets inside strings are not counted.
bool _too_deep(std::string_view span) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const char c = span[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > static_cast<std::size_t>(json::kMaxDepth)) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Spans up to this size are parsed straight away; the depth check pays off
// only where parsing would allocate large buffers.
constexpr std::size_t kCheckDepthFrom = std::size_t{1} << 20;

}  // namespace

json::Object parse_llm_json(std::string_view text) {
  std::string_view body = _fenced_group(text).value_or(text);
  const std::size_t open = body.find('{');
  if (open == std::string_view::npos) return {};
  body.remove_prefix(open);
  std::size_t openers = 0;
  const std::size_t span_end = _balanced_end(body, openers);
  if (span_end == std::string_view::npos) return {};
  // Only a large span with enough openers to nest too deep is walked.
  if (span_end >= kCheckDepthFrom && openers > static_cast<std::size_t>(json::kMaxDepth) &&
      _too_deep(body.substr(0, span_end)))
    return {};
  try {
    json::Value doc = json::parse(body.substr(0, span_end));
    if (doc.is_object()) return std::move(doc.as_object());
  } catch (const json::ParseError&) {
  } catch (const json::Utf8Error&) {
  }
  return {};
}

}  // namespace kestrova::model
