/*
 * Hands out random keys for paths and turns each key back into its path at most once, both calls
 * sharing one list under a mutex.
 */
#include "ui/entry_keys.h"

#include "ui/internal.h"
#include "ui/request_rules.h"

namespace kestrova::ui::detail {

std::string EntryKeys::issue(std::string path, Clock::time_point now) {
  std::string key = random_hex(16);
  const std::lock_guard<std::mutex> lock(mutex_);
  // Without capacity the key is returned but not stored, so erase never meets an empty list.
  if (capacity_ == 0) return key;
  if (waiting_.size() >= capacity_) waiting_.erase(waiting_.begin());
  waiting_.push_back({key, std::move(path), now});
  return key;
}

std::optional<std::string> EntryKeys::redeem(std::string_view key, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Every waiting key is compared whole, whichever matches.
  auto found = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (same_secret(key, it->key)) found = it;
  }
  if (found == waiting_.end()) return std::nullopt;
  Waiting used = std::move(*found);
  waiting_.erase(found);
  // The key is already erased, so a late one is spent too; an age of exactly lifetime_ counts as
  // late.
  if (now < used.issued || now - used.issued >= lifetime_) return std::nullopt;
  return std::move(used.path);
}

}  // namespace kestrova::ui::detail
