/*
 * Runs the profile store against real files in a temporary home: profiles are created, edited,
 * renamed, removed and used, and the results are read back from disk. The fixture resolves the
 * settings path again before a test, so that paths point into that test's own home. Checks go
 * beyond the returned list to the exact JSON text, the permission bits and the names in the data
 * directory, which show how a save replaces the file. Refusals are compared by their full message,
 * in the default Chinese and, in a derived fixture, in English; the language belongs to the whole
 * process, so that fixture has to put it back.
 */
#include "model/profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "i18n/language.h"
#include "model/settings.h"
#include "support/faulty_env.h"
#include "support/temp_home.h"

namespace kestrova::model {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Mode 0600. The tests compare for equality, so one extra bit is a failure.
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// The non-ASCII name shows whether text is stored as UTF-8 or escaped. The empty key of kLocal
// covers a service that needs none, which must still be written and read as a valid profile.
const Profile kHosted{"托管", "https://api.example.com/v1", "sk-hosted-0000-1a2b", "gpt-4o-mini"};
const Profile kLocal{"local", "http://127.0.0.1:11434/v1", "", "llama3"};

// Hidden files are listed too, so a leftover temporary copy would show up. A set is used because
// directory order is unspecified.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class ProfilesTest : public testing::TempHomeTest {
 protected:
  // The path stays fixed until it is resolved again; without this call a test would go on using
  // the home of an earlier one.
  void SetUp() override { resolve_settings_path(); }
  fs::path file() const { return home_.data_dir() / "profiles.json"; }
  fs::path backup() const { return home_.data_dir() / "profiles.json.bak"; }
  // Reads the file anew on each call, so a check sees what was saved and not something kept in
  // memory. The damaged flag is dropped here: a damaged file looks just like an empty list.
  std::vector<Profile> stored() const { return load_profiles().items; }
};

// Prices are optional members: files without them read as before, and only
// prices that are set are written.
TEST_F(ProfilesTest, PricesAreOptionalMembers) {
  // Written by hand because create_profile refuses a negative price. A bad price in a file costs
  // only that price; the profile itself still loads.
  write_text(profiles_path(),
             R"({"profiles": [{"name": "old", "base_url": "https://h/v1", "api_key": "", "model": "m"},)"
             R"( {"name": "bad", "base_url": "https://h/v1", "api_key": "", "model": "m",)"
             R"( "input_price_per_million": "cheap", "output_price_per_million": -1}]})");
  // ASSERT, not EXPECT: the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[0].input_price, std::nullopt);
  EXPECT_EQ(stored()[1].input_price, std::nullopt) << "a price that is no number of at least 0 reads as unset";
  EXPECT_EQ(stored()[1].output_price, std::nullopt);

  // Appended after "old" and "bad", hence index 2 below. The prices are exact binary fractions, so
  // comparing with == is sound.
  create_profile({"priced", "https://h/v1", "", "m", 0.25, 2.0});
  edit_profile("old", {"https://h/v1", "", "m", std::nullopt, 1.5});
  EXPECT_EQ(stored()[0].output_price, 1.5);
  EXPECT_EQ(stored()[2].input_price, 0.25);
  const std::string text = read_text(profiles_path());
  EXPECT_NE(text.find(R"("input_price_per_million": 0.25)"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("input_price_per_million": null)"), std::string::npos) << "unset prices are not written";

  // The same value that a load reads as unset is an error when it is entered.
  EXPECT_THROW(create_profile({"neg", "https://h/v1", "", "m", -1.0, std::nullopt}), ProfileError);
  // Blank input means "no price" and is not an error.
  EXPECT_EQ(parse_price("  "), std::nullopt);
  EXPECT_EQ(parse_price(" 0.5 "), 0.5);
  // A parser that stops at the first odd character would take "1,5" as 1, and strtod accepts "inf"
  // and "nan"; the whole text must be a finite number of at least 0.
  for (const char* bad : {"-1", "abc", "1,5", "inf", "nan"}) EXPECT_THROW(parse_price(bad), ProfileError) << bad;
}

TEST_F(ProfilesTest, RoundTripInOrderIndentedAndOwnerOnly) {
  EXPECT_EQ(profiles_path(), file());
  EXPECT_TRUE(stored().empty());
  // A missing file is not a damaged one: both give an empty list, but only the flag tells them
  // apart.
  EXPECT_FALSE(load_profiles().damaged);
  create_profile(kHosted);
  create_profile(kLocal);
  EXPECT_EQ(stored(), (std::vector<Profile>{kHosted, kLocal}));
  // Pins the layout byte for byte: two-space indent, members in a fixed order, Chinese text
  // unescaped, no newline at the end. An empty key is written as "", while unset prices leave no
  // member at all.
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"name\": \"托管\",\n"
            "      \"base_url\": \"https://api.example.com/v1\",\n"
            "      \"api_key\": \"sk-hosted-0000-1a2b\",\n"
            "      \"model\": \"gpt-4o-mini\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"local\",\n"
            "      \"base_url\": \"http://127.0.0.1:11434/v1\",\n"
            "      \"api_key\": \"\",\n"
            "      \"model\": \"llama3\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(fs::status(file()).permissions(), kOwnerOnly);
  // Neither a temporary copy nor a backup may remain after ordinary saves.
  EXPECT_EQ(names_in(home_.data_dir()), (std::set<std::string>{"profiles.json"}));
}

TEST_F(ProfilesTest, SaveReplacesTheFileAndTightensWiderBits) {
  create_profile(kHosted);
  // Mode 0744, wider than the store's own 0600.
  fs::permissions(file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // A second name for the old file: an in-place write would change it too.
  fs::create_hard_link(file(), home_.path() / "old-copy");
  const std::string before = read_text(file());
  create_profile(kLocal);
  // The hard link still leads to the old inode. Unchanged text there proves that the save put a
  // new file in place under the name.
  EXPECT_EQ(read_text(home_.path() / "old-copy"), before);
  EXPECT_EQ(stored().size(), 2u);
  // The new file does not inherit the 0744 of the one it replaced.
  EXPECT_EQ(fs::status(file()).permissions(), kOwnerOnly);
  EXPECT_EQ(names_in(home_.data_dir()), (std::set<std::string>{"profiles.json"}));
}

TEST_F(ProfilesTest, InputIsTrimmed) {
  // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks. Tabs and
  // line ends at the edges go as well, in all four text fields.
  create_profile({" \u3000工作\t", "  https://api.example.com/v1 \n", " sk-with-blanks-9876 ", " gpt-4o "});
  EXPECT_EQ(stored(), (std::vector<Profile>{{"工作", "https://api.example.com/v1", "sk-with-blanks-9876", "gpt-4o"}}));
}

TEST_F(ProfilesTest, DamagedFileIsTreatedAsEmptyAndKeptAsBackupOnTheNextSave) {
  // One flaw per case: empty text, cut-off JSON, a byte order mark, a byte that is not UTF-8, a
  // wrong top-level type, a wrong type for the list, a missing member, a number as key, an empty
  // name and a repeated name. In the last case the first entry is fine by itself, yet the whole
  // list is dropped.
  const std::string cases[] = {
      "",
      "{\"profiles\": [",
      "\xEF\xBB\xBF{\"profiles\": []}",
      "{\"profiles\": [{\"name\": \"caf\xE9\", \"base_url\": \"\", \"api_key\": \"\", \"model\": \"\"}]}",
      "[]",
      "{\"profiles\": {}}",
      "{\"profiles\": [{\"name\": \"a\", \"base_url\": \"http://h\", \"api_key\": \"k\"}]}",
      "{\"profiles\": [{\"name\": \"a\", \"base_url\": \"http://h\", \"api_key\": 1, \"model\": \"m\"}]}",
      "{\"profiles\": [{\"name\": \"\", \"base_url\": \"http://h\", \"api_key\": \"\", \"model\": \"m\"}]}",
      "{\"profiles\": [{\"name\": \"a\", \"base_url\": \"http://h\", \"api_key\": \"\", \"model\": \"m\"},"
      " {\"name\": \"a\", \"base_url\": \"http://g\", \"api_key\": \"\", \"model\": \"m\"}]}",
  };
  for (const auto& text : cases) {
    // Clears the copy from the round before, so that the comparison below can only succeed through
    // this round's save. In the first round there is nothing to remove, which fs::remove accepts.
    fs::remove(backup());
    write_text(file(), text);
    Profiles loaded = load_profiles();
    EXPECT_TRUE(loaded.damaged) << text;
    EXPECT_TRUE(loaded.items.empty()) << text;
    EXPECT_TRUE(first_visit_offer().has_value()) << text;
    // Some of the texts do contain an "a", but nothing of a damaged file is loaded, so there is no
    // such profile to remove.
    EXPECT_THROW(remove_profile("a"), ProfileError) << text;
    EXPECT_EQ(read_text(file()), text);  // loads and refusals leave it alone

    create_profile(kLocal);
    // The copy holds the original bytes, so a user can still recover entries by hand.
    EXPECT_EQ(read_text(backup()), text);
    EXPECT_EQ(stored(), (std::vector<Profile>{kLocal})) << text;
    EXPECT_FALSE(load_profiles().damaged);
  }
  // Once the file is sound again, saves keep no further copy.
  create_profile(kHosted);
  // The file was sound before this save, so the backup still holds the last damaged text.
  EXPECT_EQ(read_text(backup()), cases[std::size(cases) - 1]);
}

TEST_F(ProfilesTest, DirectoryInPlaceOfTheFileCountsAsDamaged) {
  // Also creates the data directory on the way.
  fs::create_directories(file());
  EXPECT_TRUE(load_profiles().damaged);
  create_profile(kLocal);
  // The directory itself ends up under the backup name, which frees profiles.json for a regular
  // file.
  EXPECT_TRUE(fs::is_directory(backup()));
  EXPECT_EQ(stored(), (std::vector<Profile>{kLocal}));
}

TEST_F(ProfilesTest, UnreadableFileCountsAsDamaged) {
  create_profile(kLocal);
  testing::FaultyEnv env;
  // The error is injected because permission bits would not stop a test that runs as root.
  env.fail(testing::FaultyEnv::Op::ReadFile, EACCES);
  EXPECT_TRUE(load_profiles().damaged);
}

TEST_F(ProfilesTest, RefusalsNameTheFaultAndWriteNothing) {
  create_profile(kHosted);
  const std::string before = read_text(file());
  struct Case {
    std::function<void()> change;
    std::string message;
  };
  const Case cases[] = {
      {[] {
         create_profile({"  ", "https://h/v1", "", "m"});
       },
       "配置名称不能为空"},
      {[] {
         create_profile({"\u3000", "https://h/v1", "", "m"});
       },
       "配置名称不能为空"},
      {[] {
         // Names are compared after trimming, so the blanks do not get round the clash with
         // kHosted.
         create_profile({" 托管 ", "https://h/v1", "", "m"});
       },
       "已有名为“托管”的配置"},
      {[] {
         create_profile({"n", "api.example.com/v1", "", "m"});
       },
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {[] {
         create_profile({"n", "ftp://h/v1", "", "m"});
       },
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {[] {
         // A scheme with no host after it.
         create_profile({"n", "https://", "", "m"});
       },
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {[] {
         // Here a path follows, but the host between the slashes is empty.
         create_profile({"n", "http:///v1", "", "m"});
       },
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {[] {
         // The line break is inside the key, where trimming does not reach it. The message must
         // not repeat the key, which the check for "sk-" below makes sure of.
         create_profile({"n", "https://h/v1", "sk-secret-key\nX: 1", "m"});
       },
       "API 密钥不能包含换行或其他控制字符"},
      {[] { rename_profile("托管", " "); }, "配置名称不能为空"},
      {[] { rename_profile("无此配置", "x"); }, "没有名为“无此配置”的配置"},
      {[] {
         edit_profile("托管", {"h/v1", "", "m"});
       },
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {[] {
         edit_profile("无此配置", {"https://h/v1", "", "m"});
       },
       "没有名为“无此配置”的配置"},
      {[] { remove_profile("无此配置"); }, "没有名为“无此配置”的配置"},
      {[] { use_profile("无此配置"); }, "没有名为“无此配置”的配置"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      // Records the failure and carries on, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ProfileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("sk-")));
    }
  }
  EXPECT_EQ(read_text(file()), before);
  // The refused use_profile must not have created a settings file.
  EXPECT_FALSE(fs::exists(settings_path()));
  create_profile(kLocal);
  // Taking another profile's name is refused; keeping one's own is allowed, as the rename test
  // shows.
  EXPECT_THROW(rename_profile("local", "托管"), ProfileError);
  EXPECT_EQ(stored(), (std::vector<Profile>{kHosted, kLocal}));
}

TEST_F(ProfilesTest, RefusalWithoutAFileCreatesNothing) {
  EXPECT_THROW(create_profile({"", "https://h/v1", "", "m"}), ProfileError);
  // Input is checked before anything is created on disk, the data directory included.
  EXPECT_FALSE(fs::exists(home_.data_dir()));
}

TEST_F(ProfilesTest, RenameEditAndRemoveKeepTheOrder) {
  create_profile(kHosted);
  create_profile(kLocal);
  rename_profile("托管", " hosted ");
  // The check for duplicates must leave out the profile being renamed, or this would fail.
  rename_profile("local", "local");
  // An empty key in an edit keeps the stored one, so the expected entry below still has
  // kHosted.api_key.
  edit_profile("hosted", {"https://other.example.com/v1", "", "gpt-4o"});
  EXPECT_EQ(stored(),
            (std::vector<Profile>{{"hosted", "https://other.example.com/v1", kHosted.api_key, "gpt-4o"}, kLocal}));
  edit_profile("hosted", {"https://other.example.com/v1", " sk-new-key-5678 ", "gpt-4o"});
  EXPECT_EQ(stored()[0].api_key, "sk-new-key-5678");
  remove_profile("hosted");
  EXPECT_EQ(stored(), (std::vector<Profile>{kLocal}));
}

TEST_F(ProfilesTest, UseWritesTheThreeSettingsAndLeavesTheProfilesFile) {
  // The member "extra" is there to show that the settings are replaced as a whole: it is gone from
  // the text expected below.
  write_text(settings_path(), R"({"base_url": "https://old/v1", "api_key": "old", "model": "m", "extra": 1})");
  create_profile(kHosted);
  const std::string profiles_before = read_text(file());
  use_profile("托管");
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"base_url\": \"https://api.example.com/v1\",\n  \"api_key\": \"sk-hosted-0000-1a2b\",\n"
            "  \"model\": \"gpt-4o-mini\"\n}");
  EXPECT_EQ(fs::status(settings_path()).permissions(), kOwnerOnly);
  EXPECT_EQ(read_text(file()), profiles_before);
}

TEST_F(ProfilesTest, FirstVisitOffersTheCurrentSettingsUntilAProfileExists) {
  // With no settings file, the offer is built from the defaults.
  EXPECT_EQ(first_visit_offer(), (Profile{"默认", DEFAULT_SETTINGS.at("base_url").as_string(), "",
                                          DEFAULT_SETTINGS.at("model").as_string()}));
  // A model that is not a string becomes empty in the offer; it does not fall back to the default
  // model.
  write_text(settings_path(), R"({"base_url": "http://127.0.0.1:8000/v1", "api_key": "sk-local-1234", "model": 5})");
  const Profile offer{"默认", "http://127.0.0.1:8000/v1", "sk-local-1234", ""};
  EXPECT_EQ(first_visit_offer(), offer);
  EXPECT_FALSE(fs::exists(file()));  // an offer writes nothing
  // The offer is accepted as it stands, even with an empty model, and from then on no offer is
  // made.
  create_profile(offer);
  EXPECT_EQ(first_visit_offer(), std::nullopt);
}

// In English, refusals and the first visit's offer read in English; what is
// stored does not change with the language.
class ProfilesInEnglishTest : public ProfilesTest {
 protected:
  // The path is resolved by the base fixture first; the language is set on top of that.
  void SetUp() override {
    ProfilesTest::SetUp();
    i18n::set_language(i18n::Language::En);
  }
  // Without this, tests that run later in the same process would get English messages.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }
};

TEST_F(ProfilesInEnglishTest, RefusalsAndTheOfferReadInEnglish) {
  EXPECT_EQ(first_visit_offer()->name, "Default");
  create_profile(kHosted);
  struct Case {
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {[] {
         // The stored name is quoted as it is, inside an English sentence.
         create_profile({"托管", "https://h/v1", "", "m"});
       },
       "A profile named “托管” already exists"},
      {[] {
         create_profile({" ", "https://h/v1", "", "m"});
       },
       "A profile needs a name"},
      {[] {
         create_profile({"x", "h/v1", "", "m"});
       },
       "The Base URL must start with http:// or https:// followed by the service's address, for example "
       "https://api.example.com/v1"},
      {[] {
         create_profile({"x", "https://h/v1", "sk-a\nb", "m"});
       },
       "An API key cannot hold line breaks or other control characters"},
      {[] {
         // Here the price is already a number, so the message gives only the rule; parse_price in
         // the next case also quotes the text it was given.
         create_profile({"x", "https://h/v1", "", "m", -1.0, std::nullopt});
       },
       "A price must be a number of at least 0 (per million tokens)"},
      {[] { (void)parse_price("1,5"); }, "A price must be a number of at least 0 (per million tokens), not “1,5”"},
      {[] { use_profile("none"); }, "There is no profile named “none”"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ProfileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // None of the refused changes reached the file.
  EXPECT_EQ(stored(), (std::vector<Profile>{kHosted}));
}

}  // namespace
}  // namespace kestrova::model
