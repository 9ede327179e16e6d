// Running the built kestrova-cli as a separate process, with the test's
// environment (its temporary HOME included).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::cli::testing {

struct CliResult {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// A started kestrova-cli process whose standard output and error go to files.
class CliProcess {
 public:
  // Standard input reads `input`.
  explicit CliProcess(const std::vector<std::string>& args, const std::string& input = {});
  ~CliProcess();
  CliProcess(CliProcess&&) noexcept;
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  CliProcess& operator=(CliProcess&&) = delete;

  // Waits for the process to end.
  CliResult wait();
  // What it has written to standard error so far.
  std::string err_so_far() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

// Runs kestrova-cli with the arguments (and `input` on standard input) and waits for it.
CliResult run_cli(const std::vector<std::string>& args, const std::string& input = {});

// Sets an environment variable (which kestrova-cli inherits) for its lifetime.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
};

}  // namespace kestrova::cli::testing
