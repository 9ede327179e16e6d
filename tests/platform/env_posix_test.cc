/*
 * Runs the default Env against real files in a temporary home: listing and stamping, renaming and
 * removing, permission bits, partial reads, locks and random bytes. Each file test builds its own
 * tree under dir_, which does not exist until the test makes it, and one test relies on that
 * absence. The helpers read_all and bits_of turn what a call did into values that can be compared.
 * Two tests set the process-wide umask to 0 and put the old one back at their end. The last test
 * touches no files and checks which Env is in use while replacements are nested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/env.h"
#include "support/faulty_env.h"
#include "support/temp_home.h"

namespace kestrova::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::TempHomeTest;
using testing::write_text;

class PosixEnvTest : public TempHomeTest {
 protected:
  // Taken from default_env() and not from env(), so a replacement put in use elsewhere would not
  // change what these tests exercise.
  Env& env_ = default_env();
  // Only a path: nothing is created here. A test that needs the folder writes a file below it or
  // calls create_directories first.
  fs::path dir_ = home_.path() / "d";
};

// What read_files handed over: name -> content, checking the padding.
std::map<std::string, std::string> read_all(Env& env, const fs::path& dir, std::string_view suffix,
                                            std::string& buffer) {
  std::map<std::string, std::string> seen;
  // The 64 asks for that many writable bytes behind each content. The empty last argument means no
  // handler for unreadable files, so such a file would throw here.
  const bool listed = env.read_files(dir, suffix, 64, buffer,
                                     [&](const ListedFile& f) {
                                       // The padding after the content is the visitor's to use.
                                       EXPECT_GE(buffer.size(), f.content.size() + 64);
                                       // The content is a view of the front of the shared buffer,
                                       // which the next file overwrites; that is why name and
                                       // content are copied into the map below.
                                       EXPECT_EQ(f.content.data(), buffer.data());
                                       // Scribbling over the padding also shows that later files
                                       // do not depend on what an earlier visit left there: a
                                       // stray 'x' would turn up in their content.
                                       std::fill_n(buffer.data() + f.content.size(), 64, 'x');
                                       seen.emplace(std::string(f.name), std::string(f.content));
                                     },
                                     {});
  EXPECT_TRUE(listed);
  return seen;
}

// Of the nine names made here four come back. A link counts as what it points to, so link.json is
// handed over with the text of a.json, while the folder, the FIFO and the two broken links are
// passed over without ending the listing, although no handler was given for failures.
TEST_F(PosixEnvTest, ReadFilesHandsOverTheMatchingRegularFilesWhole) {
  write_text(dir_ / "a.json", "first");
  write_text(dir_ / "b.json", std::string(100000, 'b'));  // larger than the buffer so far
  write_text(dir_ / "empty.json", "");
  write_text(dir_ / "c.txt", "not matching");
  fs::create_directories(dir_ / "sub.json");
  // Opening a FIFO for reading normally blocks until a writer comes, so a listing that opened it
  // like a plain file would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("a.json", dir_ / "link.json");
  fs::create_symlink("nowhere", dir_ / "dangling.json");
  // A link to itself fails with a different error from a link to a missing name, so both kinds are
  // needed.
  fs::create_symlink("loop.json", dir_ / "loop.json");

  // It starts empty, so the listing has to grow it, for b.json to at least 100000 + 64 bytes.
  std::string buffer;
  // The map sorts by name, so the expected order does not depend on the order in which the
  // directory lists its entries. An empty file is still handed over, with empty content.
  EXPECT_THAT(read_all(env_, dir_, ".json", buffer),
              ElementsAre(Pair("a.json", "first"), Pair("b.json", std::string(100000, 'b')), Pair("empty.json", ""),
                          Pair("link.json", "first")));
  // The buffer is reused: a second listing reads the same with what it holds.
  EXPECT_EQ(read_all(env_, dir_, ".txt", buffer), (std::map<std::string, std::string>{{"c.txt", "not matching"}}));
}

TEST_F(PosixEnvTest, ReadFilesGivesModificationTimes) {
  write_text(dir_ / "old.json", "1");
  write_text(dir_ / "new.json", "2");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir_ / "old.json", now - std::chrono::hours(1));
  std::map<std::string, std::int64_t> times;
  std::string buffer;
  env_.read_files(dir_, ".json", 0, buffer, [&](const ListedFile& f) { times[std::string(f.name)] = f.modified_ns; },
                  {});
  // Checked first because operator[] below would quietly insert a missing name with time 0.
  ASSERT_EQ(times.size(), 2u);
  // One hour is 3600 s, or 3600e9 ns. The tolerance of 1e9 leaves a second for the time between
  // writing new.json and taking now.
  EXPECT_NEAR(static_cast<double>(times["new.json"] - times["old.json"]), 3600e9, 1e9);
}

// The same kinds of entry are passed over as in read_files, but here a file that may not be opened
// still gets its stamp.
TEST_F(PosixEnvTest, StatFilesGivesEachMatchingFilesStampWithoutReadingIt) {
  write_text(dir_ / "a.json", "first");
  write_text(dir_ / "b.json", "12");
  write_text(dir_ / "c.txt", "not matching");
  fs::create_directories(dir_ / "sub.json");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("a.json", dir_ / "link.json");
  fs::create_symlink("nowhere", dir_ / "dangling.json");
  // Mode bits do not hold back root, so this proves something only when the tests run as an
  // ordinary user.
  fs::permissions(dir_ / "b.json", fs::perms::none);  // a stamp needs no read
  fs::last_write_time(dir_ / "a.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::map<std::string, FileStamp> seen;
  for (const FileStamp& f : env_.stat_files(dir_, ".json")) seen.emplace(f.name, f);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.at("a.json").size, 5u);
  EXPECT_EQ(seen.at("b.json").size, 2u);
  // The size is the target's, 5 for "first"; the link's own size would be 6, the length of the
  // text "a.json".
  EXPECT_EQ(seen.at("link.json").size, 5u);
  EXPECT_EQ(seen.at("link.json").modified_ns, seen.at("a.json").modified_ns);
  // Only a.json was set back by an hour. Changing the permissions of b.json leaves its
  // modification time as the write made it.
  EXPECT_NEAR(static_cast<double>(seen.at("b.json").modified_ns - seen.at("a.json").modified_ns), 3600e9, 1e9);
  // Rewritten in place with the same size: the time tells.
  write_text(dir_ / "a.json", "FIRST");
  // The old stamp of a.json lies an hour back, so the new time differs clearly even on a file
  // system with coarse timestamps.
  for (const FileStamp& f : env_.stat_files(dir_, ".json")) {
    if (f.name == "a.json") {
      EXPECT_NE(f.modified_ns, seen.at("a.json").modified_ns);
    }
  }
  // A missing folder gives an empty list here, whereas read_files throws for one.
  EXPECT_TRUE(env_.stat_files(dir_ / "absent", ".json").empty());
}

// The result of remove_file tells whether there was something to remove, so a second call for the
// same path gives false and does not throw.
TEST_F(PosixEnvTest, RemoveFileAndRenameAFolderWhole) {
  write_text(dir_ / "f" / "inner.txt", "x");
  env_.rename(dir_ / "f", dir_ / "g");
  EXPECT_EQ(testing::read_text(dir_ / "g" / "inner.txt"), "x");
  EXPECT_TRUE(env_.remove_file(dir_ / "g" / "inner.txt"));
  EXPECT_FALSE(env_.remove_file(dir_ / "g" / "inner.txt"));
  // The folder is empty by now, since its one file went above; remove_file takes an empty folder
  // too.
  EXPECT_TRUE(env_.remove_file(dir_ / "g"));
  EXPECT_FALSE(fs::exists(dir_ / "g"));
}

TEST_F(PosixEnvTest, ReadFilesFailures) {
  std::string buffer;
  auto none = [](const ListedFile&) {};
  // This has to come before the first write_text, which brings dir_ into being.
  EXPECT_THROW(env_.read_files(dir_, ".json", 0, buffer, none, {}), fs::filesystem_error);  // no directory

  write_text(dir_ / "a.json", "{}");
  // The visitor's exception reaches the caller with its own type, not wrapped in a
  // filesystem_error.
  EXPECT_THROW(env_.read_files(dir_, ".json", 0, buffer,
                               [](const ListedFile&) { throw std::runtime_error("from the visitor"); }, {}),
               std::runtime_error);
}

// A file that cannot be looked at ends the listing, unless the caller takes
// such files: then it is handed over and the listing goes on.
TEST_F(PosixEnvTest, ReadFilesHandsUnreadableFilesToTheCallerWhenAsked) {
  fs::create_directories(dir_);
  write_text(dir_ / "good.json", "{}");
  // No one can open this link's target, root included: a name is too long.
  fs::create_symlink(std::string(300, 'x') + "/p.json", dir_ / "locked.json");
  std::string buffer;
  std::vector<std::string> visited, unreadable;
  auto visit = [&](const ListedFile& f) { visited.emplace_back(f.name); };
  // The link's first component has 300 characters, above the usual limit of 255 for a name. The
  // lookup therefore fails with an error other than "not found", and the entry cannot be passed
  // over like a dangling link.
  EXPECT_THROW(env_.read_files(dir_, ".json", 0, buffer, visit, {}), fs::filesystem_error);

  // Directory order is not fixed, so the call that threw may or may not have visited good.json
  // already.
  visited.clear();
  EXPECT_TRUE(
      env_.read_files(dir_, ".json", 0, buffer, visit, [&](std::string_view name, const fs::filesystem_error& e) {
        unreadable.emplace_back(name);
        // The error has to name the file, since the message is what a caller can show.
        EXPECT_NE(std::string(e.what()).find("locked.json"), std::string::npos);
      }));
  EXPECT_EQ(visited, std::vector<std::string>{"good.json"});
  EXPECT_EQ(unreadable, std::vector<std::string>{"locked.json"});
}

TEST_F(PosixEnvTest, ExistsFollowsLinksOnlyWhenAsked) {
  fs::create_directories(dir_);
  fs::create_symlink("nowhere", dir_ / "dangling");
  write_text(dir_ / "file", "");
  struct Case {
    fs::path path;
    bool follow;
    bool expected;
  };
  const Case cases[] = {
      {dir_ / "file", true, true},      {dir_ / "file", false, true},
      {dir_ / "dangling", true, false}, {dir_ / "dangling", false, true},
      {dir_ / "missing", true, false},  {dir_ / "file" / "below", true, false},  // a file as a directory
  };
  for (const Case& c : cases) {
    // A fresh code for each case, so that an error from one cannot be taken for the next one's.
    std::error_code ec;
    EXPECT_EQ(env_.exists(c.path, c.follow, ec), c.expected) << c.path << " follow=" << c.follow;
    // Being absent is an answer and not an error, also for "file/below", where the system reports
    // that a parent is not a directory.
    EXPECT_FALSE(ec) << c.path;
  }
}

// fs::status follows links, so for a link these are the target's bits.
fs::perms bits_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// Private files and folders get exactly the bits asked for, whatever the
// umask; what is there already keeps its own.
TEST_F(PosixEnvTest, ModesAreExactForWhatTheCallCreatesOnly) {
  // With a umask of 0 nothing is cut from the mode a call passes on, so a mode that is too wide
  // shows up in the bits. The umask belongs to the whole process and is therefore restored at the
  // end.
  const mode_t old_umask = ::umask(0);
  fs::create_directories(dir_);
  EXPECT_TRUE(env_.create_directory(dir_ / "private", fs::perms::owner_all));
  EXPECT_EQ(bits_of(dir_ / "private"), fs::perms::owner_all);
  EXPECT_FALSE(env_.create_directory(dir_ / "private", fs::perms::all)) << "an existing folder is left alone";
  EXPECT_EQ(bits_of(dir_ / "private"), fs::perms::owner_all);
  write_text(dir_ / "file", "x");
  // Something other than a folder at the path is an error, unlike an existing folder, and a
  // missing parent is not created on the way.
  EXPECT_THROW(env_.create_directory(dir_ / "file", fs::perms::owner_all), fs::filesystem_error);
  EXPECT_THROW(env_.create_directory(dir_ / "missing" / "child", fs::perms::owner_all), fs::filesystem_error);

  const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  env_.append_file(dir_ / "log", "a\n", owner_rw);
  // The wider mode is ignored because the log exists by now; the text is still appended.
  env_.append_file(dir_ / "log", "b\n", fs::perms::all);
  EXPECT_EQ(testing::read_text(dir_ / "log"), "a\nb\n");
  EXPECT_EQ(bits_of(dir_ / "log"), owner_rw);
  // 0640 differs from the 0600 asked for below, so a call that reset the bits would be noticed.
  fs::permissions(dir_ / "file", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  env_.append_file(dir_ / "file", "y", owner_rw);
  EXPECT_EQ(bits_of(dir_ / "file"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::umask(old_umask);
}

// What the calls create without a mode asked for is the owner's alone,
// whatever the umask: folders 0700, files 0600, locks too.
TEST_F(PosixEnvTest, WhatIsCreatedWithoutAModeIsTheOwnersAlone) {
  const mode_t old_umask = ::umask(0);
  fs::create_directories(dir_);
  // 0775 is set explicitly to give the existing folder a known mode that is not the 0700 of new
  // ones.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
  env_.create_directories(dir_ / "a" / "b" / "c");
  // Each level that had to be made is checked, not just the last one.
  for (const fs::path& d : {dir_ / "a", dir_ / "a" / "b", dir_ / "a" / "b" / "c"})
    EXPECT_EQ(bits_of(d), fs::perms::owner_all) << d;
  EXPECT_EQ(bits_of(dir_),
            fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec)
      << "a folder there already keeps its bits";
  env_.create_directories(dir_ / "a");  // there already: nothing to do
  write_text(dir_ / "file", "x");
  EXPECT_THROW(env_.create_directories(dir_ / "file" / "below"), fs::filesystem_error);

  const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  env_.write_file_atomic(dir_ / "a" / "written", "w", std::nullopt);
  env_.append_file(dir_ / "a" / "appended", "a\n", std::nullopt);
  (void)env_.lock_file(dir_ / "a" / "x.lock", true);
  // The lock taken above was let go at once, yet its file is still there to be looked at:
  // releasing a lock does not remove it.
  for (const char* name : {"written", "appended", "x.lock"}) EXPECT_EQ(bits_of(dir_ / "a" / name), owner_rw) << name;
  ::umask(old_umask);
}

// Taking others' bits off a tree: only ever off, deepest first, links neither
// followed nor changed, and nothing at the path at all is no failure.
TEST_F(PosixEnvTest, RestrictToOwnerTakesOffTheGroupsAndOthersBits) {
  using P = fs::perms;
  fs::create_directories(dir_ / "tree" / "sub");
  write_text(dir_ / "tree" / "open", "x");
  write_text(dir_ / "tree" / "sub" / "deep", "x");
  write_text(dir_ / "tree" / "sub" / "read-only", "x");
  write_text(dir_ / "outside", "x");
  fs::create_symlink(dir_ / "outside", dir_ / "tree" / "link");
  // These are 0755 for folders and 0644 for files, the usual modes that leave a tree readable by
  // others.
  const P open_dir = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P open_file = P::owner_read | P::owner_write | P::group_read | P::others_read;
  for (const char* d : {"tree", "tree/sub"}) fs::permissions(dir_ / d, open_dir);
  for (const char* f : {"tree/open", "tree/sub/deep", "outside"}) fs::permissions(dir_ / f, open_file);
  fs::permissions(dir_ / "tree" / "sub" / "read-only", P::owner_read | P::group_read | P::others_read);

  // The first call takes just the folder: sub goes from 0755 to 0700 while deep keeps 0644. The
  // second call below then covers the whole tree.
  env_.restrict_to_owner(dir_ / "tree" / "sub", false);
  EXPECT_EQ(bits_of(dir_ / "tree" / "sub"), P::owner_all);
  EXPECT_EQ(bits_of(dir_ / "tree" / "sub" / "deep"), open_file) << "without contents, the folder alone";

  env_.restrict_to_owner(dir_ / "tree", true);
  EXPECT_EQ(bits_of(dir_ / "tree"), P::owner_all);
  EXPECT_EQ(bits_of(dir_ / "tree" / "open"), P::owner_read | P::owner_write);
  EXPECT_EQ(bits_of(dir_ / "tree" / "sub" / "deep"), P::owner_read | P::owner_write);
  // From 0444 the file goes to 0400 and not to 0600: bits are taken off what is there, no fixed
  // mode is set.
  EXPECT_EQ(bits_of(dir_ / "tree" / "sub" / "read-only"), P::owner_read) << "never loosened";
  EXPECT_EQ(bits_of(dir_ / "outside"), open_file) << "a link is not followed";

  env_.restrict_to_owner(dir_ / "missing", true);
  env_.restrict_to_owner(dir_ / "missing", false);
}

TEST_F(PosixEnvTest, ReadsPartsOfAFile) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
  write_text(dir_ / "f", text);
  EXPECT_EQ(env_.read_file_range(dir_ / "f", 0, 5), "abcde");
  // Two characters are left from 19998 on: 19998 % 26 is 4, so the result is "ef" although 10 were
  // asked for.
  EXPECT_EQ(env_.read_file_range(dir_ / "f", 19998, 10), text.substr(19998)) << "fewer at the end";
  EXPECT_EQ(env_.read_file_range(dir_ / "f", 30000, 10), "") << "none past it";

  std::string pieces;
  std::size_t largest = 0;
  env_.read_file_pieces(dir_ / "f", 4096, [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    pieces.append(piece);
    return true;
  });
  // The pieces arrive in file order and without gaps, or joining them would not give the text
  // again.
  EXPECT_EQ(pieces, text);
  EXPECT_LE(largest, 4096u);
  std::size_t visits = 0;
  // The visitor returns true on its first visit and false on its second. At 4096 bytes a piece the
  // file needs at least five, so two visits mean an early stop.
  env_.read_file_pieces(dir_ / "f", 4096, [&](std::string_view) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u) << "the visitor stops the reading";

  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A path that is not a regular file is refused with an error; waiting for a writer on the FIFO
  // would hang the test.
  EXPECT_THROW(env_.read_file_range(dir_ / "fifo", 0, 1), fs::filesystem_error);
  EXPECT_THROW(env_.read_file_pieces(dir_ / "fifo", 1, [](std::string_view) { return true; }), fs::filesystem_error);
}

TEST_F(PosixEnvTest, FileLocksExcludeEachOtherWithinTheProcess) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "x.lock";
  std::unique_ptr<FileLock> held = env_.lock_file(path, false);
  ASSERT_TRUE(held);
  // With false the call does not wait but gives null when the lock is held. Record locks of the
  // fcntl kind belong to the process and would let this second call succeed, so the exclusion must
  // hold within one process as well.
  EXPECT_FALSE(env_.lock_file(path, false));
  held.reset();
  EXPECT_TRUE(env_.lock_file(path, false));
  // A lock file that cannot be created throws; null is kept for a lock that somebody holds.
  EXPECT_THROW(env_.lock_file(dir_ / "missing" / "x.lock", true), fs::filesystem_error);
}

TEST_F(PosixEnvTest, RandomBytesDiffer) {
  // Both start as zeros, so a call that left its buffer untouched would make them equal and fail
  // the test. Two random 16-byte values agree with a chance of 1 in 2^128.
  std::array<std::byte, 16> a{}, b{};
  env_.random_bytes(a);
  env_.random_bytes(b);
  EXPECT_NE(a, b);
}

TEST(ScopedEnvTest, PutsTheReplacementInUseForItsLifetime) {
  EXPECT_EQ(&env(), &default_env());
  {
    // Constructing it is enough to put it in use, while the plain EnvWrapper below needs a
    // ScopedEnv for that.
    testing::FaultyEnv faulty;
    EXPECT_EQ(&env(), &faulty);
    {
      EnvWrapper inner(default_env());
      // Declared after inner and so destroyed before it, which keeps env() from referring to a
      // wrapper that is gone.
      ScopedEnv scoped(inner);
      EXPECT_EQ(&env(), &inner);
    }
    // The end of a scope brings back the Env that was in use before it, not simply the default
    // one.
    EXPECT_EQ(&env(), &faulty);
  }
  EXPECT_EQ(&env(), &default_env());
}

}  // namespace
}  // namespace kestrova::platform
