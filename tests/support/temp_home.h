// A temporary HOME for tests that touch ~/.kestrova-science.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kestrova::testing {

// Points $HOME at a fresh directory for the life of the object and removes it
// afterwards (restoring permissions a test may have taken away).
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / ".kestrova-science"; }
  std::filesystem::path projects_dir() const { return data_dir() / "projects"; }

 private:
  std::filesystem::path dir_;
  std::string old_home_;
  bool had_home_ = false;
};

// A GoogleTest fixture holding a TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome home_;
};

// Writes text to path, creating parent directories.
void write_text(const std::filesystem::path& path, const std::string& text);

// Reads a whole file.
std::string read_text(const std::filesystem::path& path);

}  // namespace kestrova::testing
