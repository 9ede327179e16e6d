/*
 * Implements lookup and editing for Object and the checked accessors of Value. An Object is a flat
 * vector of members, so find scans from the front, at, set and operator[] build on it, and
 * insertion order is simply vector order. The accessors test the type held before they read the
 * variant, and wrong_type reports a mismatch by naming both types.
 */
#include "common/json.h"

#include <algorithm>
#include <string>

namespace kestrova::json {

Object::Object(std::initializer_list<Member> members) {
  // Goes through set, so a key listed twice keeps its first place and takes the later value.
  for (const Member& m : members) set(m.key, m.value);
}

const Value* Object::find(std::string_view key) const {
  for (const Member& m : items_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& m : items_)
    if (m.key == key) return &m.value;
  return nullptr;
}

const Value& Object::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw std::out_of_range("missing key '" + std::string(key) + "'");
}

Value& Object::at(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw std::out_of_range("missing key '" + std::string(key) + "'");
}

Value& Object::set(std::string key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return *v;
  }
  items_.push_back(Member{std::move(key), std::move(value)});
  // The reference points into items_: adding another member may reallocate the vector and leave it
  // dangling.
  return items_.back().value;
}

Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  items_.push_back(Member{std::string(key), Value()});
  return items_.back().value;
}

bool Object::erase(std::string_view key) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Member& m) { return m.key == key; });
  if (it == items_.end()) return false;
  // Later members move down one place, which keeps their order at linear cost.
  items_.erase(it);
  return true;
}

// A duplicate added here would be hidden from find, which stops at the first match, yet still show
// up in iteration.
void Object::append_unique(std::string key, Value value) { items_.push_back(Member{std::move(key), std::move(value)}); }

// Order counts: {"a":1,"b":2} and {"b":2,"a":1} are not equal.
bool operator==(const Object& a, const Object& b) { return a.items_ == b.items_; }

const char* type_name(Value::Type t) {
  switch (t) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "boolean";
    case Value::Type::Int:
    case Value::Type::UInt:
      return "integer";
    case Value::Type::Real:
      return "real number";
    case Value::Type::String:
      return "string";
    case Value::Type::Array:
      return "array";
    case Value::Type::Object:
      return "object";
  }
  return "unknown";
}

namespace {
[[noreturn]] void wrong_type(Value::Type want, Value::Type got) {
  throw TypeError(std::string("expected a JSON ") + type_name(want) + ", found " + type_name(got));
}
}  // namespace

bool Value::as_bool() const {
  if (!is_bool()) wrong_type(Type::Bool, type());
  return std::get<bool>(v_);
}
std::int64_t Value::as_int() const {
  // Tested before is_int because Int and UInt share the name "integer": wrong_type would say that
  // it expected an integer and found an integer.
  if (is_uint()) throw TypeError("JSON integer " + std::to_string(std::get<std::uint64_t>(v_)) + " is beyond 2^63-1");
  if (!is_int()) wrong_type(Type::Int, type());
  return std::get<std::int64_t>(v_);
}
std::uint64_t Value::as_uint() const {
  if (is_uint()) return std::get<std::uint64_t>(v_);
  if (!is_int()) wrong_type(Type::UInt, type());
  const std::int64_t i = std::get<std::int64_t>(v_);
  if (i < 0) throw TypeError("expected a JSON integer that is not negative, found " + std::to_string(i));
  return static_cast<std::uint64_t>(i);
}
double Value::as_real() const {
  // Rounds when the integer needs more than 53 bits: 9007199254740993 reads as 9007199254740992.
  if (is_int()) return static_cast<double>(std::get<std::int64_t>(v_));
  if (is_uint()) return static_cast<double>(std::get<std::uint64_t>(v_));
  if (!is_real()) wrong_type(Type::Real, type());
  return std::get<double>(v_);
}
const std::string& Value::as_string() const {
  if (!is_string()) wrong_type(Type::String, type());
  return std::get<std::string>(v_);
}
std::string& Value::as_string() {
  if (!is_string()) wrong_type(Type::String, type());
  return std::get<std::string>(v_);
}
const Array& Value::as_array() const {
  if (!is_array()) wrong_type(Type::Array, type());
  return std::get<Array>(v_);
}
Array& Value::as_array() {
  if (!is_array()) wrong_type(Type::Array, type());
  return std::get<Array>(v_);
}
const Object& Value::as_object() const {
  if (!is_object()) wrong_type(Type::Object, type());
  return std::get<Object>(v_);
}
Object& Value::as_object() {
  if (!is_object()) wrong_type(Type::Object, type());
  return std::get<Object>(v_);
}

bool Value::truthy() const {
  switch (type()) {
    case Type::Null:
      return false;
    case Type::Bool:
      return std::get<bool>(v_);
    case Type::Int:
      return std::get<std::int64_t>(v_) != 0;
    case Type::UInt:
      return true;  // only values from 2^63 on
    case Type::Real:
      // -0.0 is false as well, while NaN is true because it compares unequal to zero.
      return std::get<double>(v_) != 0.0;
    case Type::String:
      return !std::get<std::string>(v_).empty();
    case Type::Array:
      // Only emptiness counts, so [null] is true.
      return !std::get<Array>(v_).empty();
    case Type::Object:
      return !std::get<Object>(v_).empty();
  }
  return false;
}

}  // namespace kestrova::json
