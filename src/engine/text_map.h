// An insertion-ordered map from text to text: a project's tasks and artifacts.
//
// Setting an existing key changes its value in place; a new key goes last.
// Lookups are linear, which suits maps of a few dozen entries.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::engine {

class TextMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  TextMap() = default;
  TextMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The value under key, or nullptr.
  const std::string* find(std::string_view key) const {
    for (const Entry& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }

  // Stores value under key: an existing key keeps its place, a new key goes last.
  void set(std::string_view key, std::string value) {
    for (Entry& e : entries_)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(std::string(key), std::move(value));
  }

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const TextMap&, const TextMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace kestrova::engine
