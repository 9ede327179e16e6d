#include "common/json_parse.h"

#include <malloc.h>
#include <simdjson.h>

#include <new>
#include <string>
#include <unordered_map>

namespace kestrova::json {

namespace {

Value convert(simdjson::dom::element e);

Value convert_object(simdjson::dom::object obj) {
  Object out;
  std::size_t n = obj.size();
  out.reserve(n);
  if (n <= 16) {
    for (auto field : obj) out.set(std::string(field.key), convert(field.value));
    return out;
  }
  // Larger objects: index the keys so duplicates stay linear to find.
  std::unordered_map<std::string_view, std::size_t> seen;
  std::vector<Member> items;
  items.reserve(n);
  for (auto field : obj) {
    auto [it, fresh] = seen.emplace(field.key, items.size());
    if (fresh)
      items.push_back(Member{std::string(field.key), convert(field.value)});
    else
      items[it->second].value = convert(field.value);
  }
  for (Member& m : items) out.append_unique(std::move(m.key), std::move(m.value));
  return out;
}

Value convert(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE:
      return Value();
    case T::BOOL:
      return Value(bool(e.get_bool().value()));
    case T::INT64:
      return Value(static_cast<long long>(e.get_int64().value()));
    case T::UINT64:
      return Value(static_cast<unsigned long long>(e.get_uint64().value()));
    case T::DOUBLE:
      return Value(e.get_double().value());
    case T::STRING:
      return Value(std::string(e.get_string().value()));
    case T::ARRAY: {
      Array a;
      auto arr = e.get_array().value();
      a.reserve(arr.size());
      for (auto x : arr) a.push_back(convert(x));
      return Value(std::move(a));
    }
    case T::OBJECT:
      return convert_object(e.get_object().value());
  }
  return Value();
}

// Documents up to this size are parsed by a parser that the thread keeps, so
// that reading many small documents allocates nothing; a larger one gets a
// parser of its own, whose buffers (several times the text's size) go when
// the parse ends.
constexpr std::size_t kKeptParserCapacity = std::size_t{1} << 20;

simdjson::dom::parser make_parser(std::size_t capacity) {
  simdjson::dom::parser parser;
  if (parser.allocate(capacity, kParserMaxDepth)) throw std::bad_alloc();
  return parser;
}

simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser = make_parser(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
  return parser;
}

Value parse_with(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  auto err = parser.parse(text.data(), text.size()).get(root);
  if (err) throw ParseError(std::string("not well-formed JSON: ") + simdjson::error_message(err));
  return convert(root);
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

Value from_element(simdjson::dom::element e) { return convert(e); }

Value parse(std::string_view text) {
  if (!is_valid_utf8(text)) throw Utf8Error("text is not valid UTF-8");
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") throw ParseError("Unexpected UTF-8 BOM");
  if (text.size() <= kKeptParserCapacity) return parse_with(thread_parser(), text);
  // Once the parser's buffers are gone (they are destroyed first), the freed
  // pages go back to the system rather than wait for a document of that size
  // that may never come.
  struct TrimWhenDone {
    ~TrimWhenDone() { ::malloc_trim(0); }
  } trim;
  simdjson::dom::parser parser = make_parser(text.size());
  return parse_with(parser, text);
}

namespace testing {
std::size_t retained_parser_capacity() { return thread_parser().capacity(); }
}  // namespace testing

}  // namespace kestrova::json
