// An Env whose environment variables are a table of the test's.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/env.h"

namespace kestrova::testing {

// Stands in for the process's Env as long as the object lives. A name missing from the table reads
// as unset; the real environment is not asked.
class VariablesEnv : public platform::EnvWrapper {
 public:
  explicit VariablesEnv(std::map<std::string, std::string> variables)
      : EnvWrapper(platform::default_env()), variables_(std::move(variables)), scope_(*this) {}
  std::optional<std::string> variable(std::string_view name) override {
    auto it = variables_.find(std::string(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> variables_;
  // Declared last, so it is built after the table is filled and destroyed before the table goes.
  platform::ScopedEnv scope_;
};

}  // namespace kestrova::testing
