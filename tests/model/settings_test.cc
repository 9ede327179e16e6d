/*
 * Checks how settings are loaded and saved, on real files in a temporary home. A load lays the
 * file's members over the defaults, and its failures fall into two groups: a file that is absent,
 * unreadable or not well-formed yields the defaults, while a JSON value that is no object, invalid
 * UTF-8 or a failed existence check throws. A save writes exactly the map it is given and replaces
 * the old file, so a failed save has to leave the old text and no temporary copy. Cases that could
 * hang or that change process-wide limits run in a child process.
 */
#include "model/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "common/json_parse.h"
#include "i18n/language.h"
#include "support/child_process.h"
#include "support/faulty_env.h"
#include "support/temp_home.h"

namespace kestrova::model {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::write_text;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
// Upper limit for a child process; if it gives no result, the test fails instead of hanging.
constexpr std::chrono::seconds kBound{10};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Lists the keys in stored order, so that order is checked in its own right beside the comparison
// of values.
std::vector<std::string> keys_of(const json::Object& o) {
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  return keys;
}

class SettingsTest : public testing::TempHomeTest {
 protected:
  // Points the settings path at this test's home; it would otherwise keep its earlier value.
  void SetUp() override { resolve_settings_path(); }
  fs::path file() const { return home_.data_dir() / "desktop-config.json"; }
  // Counts hidden entries too, so a result of 1 after a save means that no temporary copy is left.
  int entries_in_data_dir() const {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(home_.data_dir())) ++n;
    return n;
  }
};

TEST_F(SettingsTest, PathIsFixedUntilResolvedAgain) {
  EXPECT_EQ(settings_path(), file());
  EXPECT_FALSE(fs::exists(home_.data_dir()));  // touches nothing
  // A second temporary home changes what a fresh resolve would find, but the path already resolved
  // stays in force until the explicit call below.
  testing::TempHome other;
  EXPECT_EQ(settings_path(), file());
  EXPECT_EQ(resolve_settings_path(), other.data_dir() / "desktop-config.json");
  EXPECT_EQ(settings_path(), other.data_dir() / "desktop-config.json");
}

TEST_F(SettingsTest, NoFileYieldsFreshDefaults) {
  json::Object s = load_settings();
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"base_url", "api_key", "model"}));
  EXPECT_EQ(s, DEFAULT_SETTINGS);
  EXPECT_EQ(s.at("base_url"), json::Value("https://api.openai.com/v1"));
  EXPECT_EQ(s.at("api_key"), json::Value(""));
  EXPECT_EQ(s.at("model"), json::Value("gpt-4o-mini"));
  // The returned object is the caller's own: changing it must not reach the shared defaults or the
  // next load.
  s.set("model", "changed");
  s.set("extra", 1);
  EXPECT_EQ(DEFAULT_SETTINGS.at("model"), json::Value("gpt-4o-mini"));
  EXPECT_EQ(load_settings(), DEFAULT_SETTINGS);
  EXPECT_FALSE(fs::exists(home_.data_dir()));
}

TEST_F(SettingsTest, FileLaidOverDefaults) {
  struct Case {
    std::string text;
    json::Object expected;
  };
  // The three default keys keep their places even if the file lists them in another order; unknown
  // keys follow in file order. In the third case "base_url" comes last in the file but first in
  // the result, with "extra" and "more" at the end. An explicit null counts as a value and
  // replaces the default.
  const Case cases[] = {
      {"{}", DEFAULT_SETTINGS},
      {R"({"model": "m"})", {{"base_url", "https://api.openai.com/v1"}, {"api_key", ""}, {"model", "m"}}},
      {R"({"extra": 5, "api_key": "k", "more": [true], "base_url": "http://h/v1"})",
       {{"base_url", "http://h/v1"},
        {"api_key", "k"},
        {"model", "gpt-4o-mini"},
        {"extra", 5},
        {"more", json::Array{true}}}},
      {R"({"model": null})", {{"base_url", "https://api.openai.com/v1"}, {"api_key", ""}, {"model", nullptr}}},
      // Not well-formed: the defaults, and the file stays as it is.
      {"", DEFAULT_SETTINGS},
      {R"({"model": "m")", DEFAULT_SETTINGS},
      {"model = m", DEFAULT_SETTINGS},
      {"\xEF\xBB\xBF{\"model\": \"m\"}", DEFAULT_SETTINGS},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    json::Object s = load_settings();
    EXPECT_EQ(s, c.expected) << c.text;
    EXPECT_EQ(keys_of(s), keys_of(c.expected)) << c.text;
    // A load neither repairs nor rewrites a file that it could not parse.
    EXPECT_EQ(read_text(file()), c.text);
  }
}

TEST_F(SettingsTest, UnreadableOrMisplacedFileYieldsDefaults) {
  fs::create_directories(file());  // a directory in the file's place
  EXPECT_EQ(load_settings(), DEFAULT_SETTINGS);
  fs::remove(file());

  write_text(file(), R"({"model": "m"})");
  {
    // The inner block ends the injected fault before the file is removed below.
    testing::FaultyEnv env;
    env.fail(testing::FaultyEnv::Op::ReadFile, EACCES);
    EXPECT_EQ(load_settings(), DEFAULT_SETTINGS);
  }
  fs::remove(file());

  // fs::remove deletes a directory only when it is empty, hence the removal of the file just
  // before.
  fs::remove(home_.data_dir());
  write_text(home_.data_dir(), "a file where the data directory belongs");
  // The path now runs through a plain file, which counts as having no settings file.
  EXPECT_EQ(load_settings(), DEFAULT_SETTINGS);
}

TEST_F(SettingsTest, AFifoOrADanglingLinkInPlaceOfTheFileYieldsDefaultsWithoutWaiting) {
  fs::create_directories(home_.data_dir());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears. In a child with a time
  // limit, such a wait turns into a failed assertion.
  std::optional<std::string> loaded = testing::run_in_child(
      kBound, [] { return load_settings() == DEFAULT_SETTINGS ? std::string("defaults") : std::string("other"); });
  ASSERT_TRUE(loaded.has_value()) << "the load still waits on the FIFO";
  EXPECT_EQ(*loaded, "defaults");
  EXPECT_TRUE(fs::is_fifo(file()));
  fs::remove(file());

  // The link itself exists but its target does not, which is treated like a missing file.
  fs::create_symlink("nowhere.json", file());
  EXPECT_EQ(load_settings(), DEFAULT_SETTINGS);
}

TEST_F(SettingsTest, ALoadSweepsStaleTemporaryCopiesButNothingElse) {
  // Five minutes back, old enough for a temporary copy to count as stale.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  write_text(file(), R"({"api_key": "sk-current"})");
  for (const char* name : {".desktop-config.json.0123456789ab.tmp", ".desktop-config.json.a1b2c3d4e5f6.tmp", ".keep"}) {
    write_text(home_.data_dir() / name, R"({"api_key": "sk-old"})");
    // Leaves one temporary copy fresh, as it would be during a save still under way. So the three
    // files differ: old with a matching name, fresh with a matching name, and old with another
    // name. The first is the one that goes.
    if (std::string(name) != ".desktop-config.json.a1b2c3d4e5f6.tmp") fs::last_write_time(home_.data_dir() / name, old);
  }
  EXPECT_EQ(load_settings().find("api_key")->as_string(), "sk-current");
  EXPECT_EQ(names_in(home_.data_dir()),
            (std::set<std::string>{"desktop-config.json", ".desktop-config.json.a1b2c3d4e5f6.tmp", ".keep"}));
}

TEST_F(SettingsTest, LoadFailuresPropagate) {
  // Well-formed JSON of the wrong kind is an error, unlike broken JSON, which yields the defaults.
  // The message may name the type but must not show the contents, which can include a key.
  write_text(file(), R"(["sk-secret-in-array"])");
  try {
    load_settings();
    ADD_FAILURE() << "an array loaded";
  } catch (const SettingsError& e) {
    EXPECT_THAT(e.what(), HasSubstr("array"));
    EXPECT_THAT(e.what(), Not(HasSubstr("sk-secret")));
  }
  // The remaining JSON types that are not objects are refused in the same way.
  for (const char* text : {"null", "\"text\"", "3", "true"}) {
    write_text(file(), text);
    EXPECT_THROW(load_settings(), SettingsError) << text;
  }
  // The byte 0xff cannot occur in UTF-8. It gives an error of its own kind instead of the
  // defaults.
  write_text(file(), "{\"api_key\": \"\xff\"}");
  EXPECT_THROW(load_settings(), json::Utf8Error);
}

// The language is the process's own: the test puts the default one back.
class SettingsLanguageTest : public SettingsTest {
 protected:
  // Runs even if an assertion fails, so later tests in the process get the default language back.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }
};

// The refusal names the file and the JSON type (in JSON's own word) in the
// interface language.
TEST_F(SettingsLanguageTest, AFileHoldingNoObjectIsRefusedInTheInterfaceLanguage) {
  write_text(file(), "[1]");
  // Returns "loaded" if nothing is thrown, so a missing refusal shows up as a plain mismatch of
  // texts.
  const auto message = [] {
    try {
      load_settings();
    } catch (const SettingsError& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  i18n::set_language(i18n::Language::En);
  EXPECT_EQ(message(), "settings file " + file().string() + " holds a JSON array, not an object");
  i18n::set_language(i18n::Language::Zh);
  EXPECT_EQ(message(), "设置文件 " + file().string() + " 里是 JSON array，不是 JSON 对象");
}

TEST_F(SettingsTest, ExistenceCheckFailureOtherThanAbsencePropagates) {
  // A data directory that is a symbolic link to itself: the check itself fails.
  fs::create_symlink(home_.data_dir(), home_.data_dir());
  // Following the link never ends, and the system reports a loop. That does not mean the file is
  // absent, so the defaults would be a wrong answer here.
  EXPECT_THROW(load_settings(), fs::filesystem_error);
}

TEST_F(SettingsTest, DataDirectoryWithoutSearchPermissionPropagates) {
  write_text(file(), "{}");
  testing::FaultyEnv env;
  env.fail(testing::FaultyEnv::Op::Exists, EACCES);  // what a directory without search permission answers
  try {
    load_settings();
    ADD_FAILURE() << "no failure";
  } catch (const fs::filesystem_error& e) {
    // The caller learns which file was meant and gets the system's own error code.
    EXPECT_EQ(e.path1(), file());
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
}

TEST_F(SettingsTest, AFullDiskKeepsTheOldFileAndPropagates) {
  save_settings({{"model", "old"}});
  const std::string before = read_text(file());
  testing::FaultyEnv env;
  // Makes writing fail as on a full disk; the earlier save ran before the fault was set up.
  env.fail(testing::FaultyEnv::Op::WriteFile, ENOSPC);
  EXPECT_THROW(save_settings({{"model", "new"}}), fs::filesystem_error);
  // The old settings survive because the file is not emptied or overwritten before the new text is
  // complete.
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(SettingsTest, SaveWritesExactlyTheMapIndentedAndUtf8) {
  const json::Object saved{{"base_url", "http://127.0.0.1:8000/v1"}, {"api_key", "sk-abc"}, {"model", "模型-1"}};
  save_settings(saved);
  EXPECT_EQ(read_text(file()),
            "{\n  \"base_url\": \"http://127.0.0.1:8000/v1\",\n  \"api_key\": \"sk-abc\",\n  \"model\": \"模型-1\"\n}");
  EXPECT_EQ(load_settings(), saved);
  EXPECT_EQ(keys_of(load_settings()), keys_of(saved));

  // A save adds no defaults and keeps the order it is given: the file has two members, "api_key"
  // first. The load below then fills in "model" and returns to the default order.
  save_settings({{"api_key", "k"}, {"base_url", "u"}});
  EXPECT_EQ(read_text(file()), "{\n  \"api_key\": \"k\",\n  \"base_url\": \"u\"\n}");
  EXPECT_EQ(load_settings(), (json::Object{{"base_url", "u"}, {"api_key", "k"}, {"model", "gpt-4o-mini"}}));

  // An empty map is written as such and does not stand for "leave the file alone".
  save_settings({});
  EXPECT_EQ(read_text(file()), "{}");
}

TEST_F(SettingsTest, SavedFileIsOwnerOnly) {
  save_settings(DEFAULT_SETTINGS);  // creates the data directory
  // The mask limits the comparison to the read, write and execute bits.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, kOwnerOnly);

  // Mode 0774, to show that a save does not take over the bits of the file it replaces.
  fs::permissions(file(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  save_settings({{"api_key", "sk-new"}});
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, kOwnerOnly);
  EXPECT_EQ(entries_in_data_dir(), 1);  // no temporary left behind
}

TEST_F(SettingsTest, SaveFailuresPropagateAndKeepTheOldFile) {
  // A directory where the file belongs: the replace fails, the directory stays.
  fs::create_directories(file());
  // A regular file cannot be renamed over a directory, so this fails at the last step, after the
  // new text has been written.
  EXPECT_THROW(save_settings(DEFAULT_SETTINGS), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(file()));
  // The one entry is the directory itself: the temporary copy was cleaned up after the failure.
  EXPECT_EQ(entries_in_data_dir(), 1);
  fs::remove(file());

  // A plain file where the data directory belongs.
  fs::remove(home_.data_dir());
  write_text(home_.data_dir(), "x");
  // The data directory can be neither used nor created, and the file in its place must stay
  // untouched.
  EXPECT_THROW(save_settings(DEFAULT_SETTINGS), fs::filesystem_error);
  EXPECT_EQ(read_text(home_.data_dir()), "x");
}

TEST_F(SettingsTest, ALinkedFileIsWrittenThroughAndItsTargetEndsOwnerOnly) {
  // desktop-config.json -> ../dotfiles/kestrova.json (relative) -> <home>/repo/kestrova.json
  const fs::path target = home_.path() / "repo" / "kestrova.json";
  write_text(target, R"({"model": "from-repo"})");
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(home_.path() / "dotfiles");
  fs::create_symlink(target, home_.path() / "dotfiles" / "kestrova.json");
  fs::create_directories(home_.data_dir());
  // A relative target is resolved from the directory that holds the link, not from the process's
  // working directory.
  fs::create_symlink("../dotfiles/kestrova.json", file());
  EXPECT_EQ(load_settings().find("model")->as_string(), "from-repo");

  save_settings({{"api_key", "sk-linked"}});
  // Renaming a new file over this path would have replaced the link. The save must follow the
  // chain and replace the file at its end.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_symlink(home_.path() / "dotfiles" / "kestrova.json"));
  EXPECT_EQ(read_text(target), "{\n  \"api_key\": \"sk-linked\"\n}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, kOwnerOnly);
  // No temporary copy may remain beside the target either, outside the data directory.
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"kestrova.json"});
  EXPECT_EQ(load_settings().find("api_key")->as_string(), "sk-linked");
}

TEST_F(SettingsTest, AFailedSaveNamesTheSettingsFileNotATemporary) {
  save_settings({{"api_key", "sk-before"}});
  const std::string before = read_text(file());
  // Signal handling and resource limits apply to a whole process, so they are changed in a child
  // and cannot affect other tests.
  std::optional<std::string> message = testing::run_in_child(kBound, [] {
    // A file-size limit makes writing fail as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    // Eight bytes, as soft and hard limit; the text to be saved is 27 bytes long. With SIGXFSZ
    // ignored, the write returns an error instead of ending the process.
    rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      save_settings({{"api_key", "sk-after"}});
      return std::string("saved");
    } catch (const fs::filesystem_error& e) {
      return std::string(e.what());
    }
  });
  ASSERT_TRUE(message.has_value());
  // The path appears in brackets in the text of a filesystem_error. It has to be the file the user
  // knows, not the name of a temporary copy that is already gone.
  EXPECT_THAT(*message, HasSubstr("[" + file().string() + "]"));
  EXPECT_THAT(*message, Not(HasSubstr(".tmp")));
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(entries_in_data_dir(), 1);
}

}  // namespace
}  // namespace kestrova::model
