// A small, mutable JSON value whose objects keep insertion order.
//
// Objects behave like the maps the workbench writes to disk: reading a
// document keeps the file's member order, setting an existing key keeps its
// place, a new key goes last, and a duplicate key in parsed text keeps its
// first place and takes the later value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Insertion-ordered map from text to Value.
class Object {
 public:
  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The value under key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value under key; throws std::out_of_range naming the key when absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // Stores value under key: an existing key keeps its place, a new key goes last.
  Value& set(std::string key, Value value);
  // Like set, but default-constructs (null) a missing value.
  Value& operator[](std::string_view key);
  // Removes key; returns whether it was present.
  bool erase(std::string_view key);

  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  // Appends without looking for an existing key; the caller guarantees uniqueness.
  void append_unique(std::string key, Value value);
  void reserve(std::size_t n);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> items_;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, Real, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_real() const { return type() == Type::Real; }
  bool is_number() const { return is_int() || is_real(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Typed access; each throws TypeError when the value holds another type.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_real() const;  // an integer reads as its real value
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Python-like truth: null, false, 0, 0.0, "", [] and {} are false.
  bool truthy() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> v_{nullptr};
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Object's members that need Member complete.
inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return items_.size(); }
inline bool Object::empty() const { return items_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return items_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return items_.end(); }
inline std::vector<Member>::iterator Object::begin() { return items_.begin(); }
inline std::vector<Member>::iterator Object::end() { return items_.end(); }
inline void Object::reserve(std::size_t n) { items_.reserve(n); }

// A value held another JSON type than the one asked for.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Name of a value's JSON type, for messages: "null", "boolean", "integer", ...
const char* type_name(Value::Type t);

}  // namespace kestrova::json
