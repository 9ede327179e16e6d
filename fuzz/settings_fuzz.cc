// The settings file of arbitrary content: load_settings fails only as
// documented, and what it returns saves and loads back equal.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/json_parse.h"
#include "fuzz_home.h"
#include "model/settings.h"

namespace model = kestrova::model;
namespace json = kestrova::json;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs once per process. fuzz_home() is called for its effect before the path is resolved, and
  // later inputs only rewrite the file.
  static const std::filesystem::path path = [] {
    kestrova::fuzzing::fuzz_home();
    auto p = model::resolve_settings_path();
    std::filesystem::create_directories(p.parent_path());
    return p;
  }();
  // The temporary stream closes at the end of this statement, so load_settings() below reads a
  // completely written file.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  json::Object settings;
  try {
    settings = model::load_settings();
  } catch (const json::Utf8Error&) {
    return 0;
  } catch (const model::SettingsError&) {
    return 0;
  }
  auto it = settings.begin();
  for (const char* key : {"base_url", "api_key", "model"}) {
    // The end check comes first, so the iterator is not dereferenced past the last key.
    if (it == settings.end() || it->key != key) fail("the known keys do not come first");
    ++it;
  }
  // Outside the try block: settings that loaded once must save and load again, so an exception
  // here escapes and fails the run.
  model::save_settings(settings);
  if (!(model::load_settings() == settings)) fail("saved settings load back different");
  return 0;
}
