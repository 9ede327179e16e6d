// The one-time keys that carry a browser from the token exchange on the
// loopback address to the launch's own host name, where the visit's cookie is
// set. Toolkit-internal.
//
//   EntryKeys keys;
//   std::string key = keys.issue("/projects/p1");   // in the exchange's Location
//   keys.redeem(key);                               // "/projects/p1", once
//   keys.redeem(key);                               // nullopt: used up
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::ui::detail {

class EntryKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `capacity` keys wait at once, each for `lifetime`. A browser
  // follows the exchange's redirect at once; the bounds only keep keys nobody
  // used from piling up.
  explicit EntryKeys(std::size_t capacity = 16, Clock::duration lifetime = std::chrono::seconds(60))
      : capacity_(capacity), lifetime_(lifetime) {}

  // A fresh key of 128 random bits (32 hex digits) that redeem turns into
  // `path` once. When `capacity` keys wait already, the oldest goes.
  std::string issue(std::string path, Clock::time_point now = Clock::now());
  // The path key was issued for; the key is used up. nullopt for a key never
  // issued, used up, older than the lifetime at `now`, or pushed out. Keys
  // are compared in a time that does not depend on how much of them matches.
  std::optional<std::string> redeem(std::string_view key, Clock::time_point now = Clock::now());

 private:
  struct Waiting {
    std::string key;
    std::string path;
    Clock::time_point issued;
  };
  const std::size_t capacity_;
  const Clock::duration lifetime_;
  std::mutex mutex_;
  std::vector<Waiting> waiting_;  // oldest first
};

}  // namespace kestrova::ui::detail
