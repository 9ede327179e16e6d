/*
 * Points HOME at a unique scratch directory while the object lives and puts the previous value
 * back, or unsets it, at the end. HOME is shared by the whole process, so overlapping objects must
 * be destroyed in reverse order of construction.
 */
#include "support/temp_home.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrova::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl must be a writable buffer and holds the real name
  // only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  ::setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_home_)
    ::setenv("HOME", old_home_.c_str(), 1);
  else
    ::unsetenv("HOME");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner access is added before the iterator descends into the entry, so a locked subdirectory
    // can still be emptied.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace kestrova::testing
