#include "common/json_parse.h"

#include <simdjson.h>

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
    case T::NULL_VALUE: return Value();
    case T::BOOL: return Value(bool(e.get_bool().value()));
    case T::INT64: return Value(static_cast<long long>(e.get_int64().value()));
    case T::UINT64: return Value(static_cast<double>(e.get_uint64().value()));
    case T::DOUBLE: return Value(e.get_double().value());
    case T::STRING: return Value(std::string(e.get_string().value()));
    case T::ARRAY: {
      Array a;
      auto arr = e.get_array().value();
      a.reserve(arr.size());
      for (auto x : arr) a.push_back(convert(x));
      return Value(std::move(a));
    }
    case T::OBJECT: return convert_object(e.get_object().value());
  }
  return Value();
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

Value parse(std::string_view text) {
  if (!is_valid_utf8(text)) throw Utf8Error("text is not valid UTF-8");
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") throw ParseError("Unexpected UTF-8 BOM");
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto err = parser.parse(text.data(), text.size()).get(root);
  if (err) throw ParseError(std::string("not well-formed JSON: ") + simdjson::error_message(err));
  return convert(root);
}

}  // namespace kestrova::json
