/*
 * Holds the pointer to the Env in use; while it is null, env() falls back to default_env().
 * ScopedEnv swaps the pointer and later restores the earlier one, so nested scopes must end in
 * reverse order.
 */
#include "platform/env.h"

#include <atomic>

namespace kestrova::platform {

namespace {

std::atomic<Env*> current{nullptr};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

Env& env() {
  Env* e = current.load(std::memory_order_acquire);
  return e ? *e : default_env();
}

ScopedEnv::ScopedEnv(Env& replacement) : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { current.store(previous_, std::memory_order_release); }

bool is_temp_file_name(std::string_view name) {
  // "." name "." 12 hex digits ".tmp", the name at least one character.
  constexpr std::size_t kTail = 1 + 12 + 4;
  // The shortest name accepted has 19 characters, such as ".a.0123456789ab.tmp"; this test also
  // keeps the substr below in range.
  if (name.size() < 1 + 1 + kTail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  std::string_view tail = name.substr(name.size() - kTail);
  if (tail.front() != '.') return false;
  for (char c : tail.substr(1, 12))
    if (!is_lower_hex(c)) return false;
  return true;
}

}  // namespace kestrova::platform
