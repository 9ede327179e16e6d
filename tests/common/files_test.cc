/*
 * Exercises the file helpers on a real file system inside a temporary home: atomic writes, reads,
 * appends, the sweep of leftover temporaries, and the tightening of the data folder. Tests set up
 * entries of many kinds and ages, call one helper, then compare names, contents and permission
 * bits. Operations that might block, or that need a file-size limit, run in a child process, which
 * hands back its outcome as a string. Temporaries are judged by name, type and age, so files are
 * aged before the write that is to sweep them.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>

#include "common/files.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace kestrova::files {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_in_child;
using testing::TempHomeTest;

// How long a child may take before it counts as blocked; the operations themselves need far less.
constexpr std::chrono::seconds kBound{10};

// The names directly inside dir, hidden ones included, as a set, because the order of a directory
// is unspecified.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Makes path's own modification time (a link's, not its target's) `age` old.
void age(const fs::path& path, std::chrono::seconds age) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  // Sets access and modification time alike. Without AT_SYMLINK_NOFOLLOW the time would land on
  // the target of a link, and the link itself would stay fresh.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A listening-free Unix socket bound at path.
void make_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array, so the length is checked, with room for the closing zero,
  // before strcpy.
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // The name made by bind stays in the directory after the descriptor is closed, which is all the
  // tests need.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// What a file operation did: "ok", or the filesystem_error's what().
std::string outcome(const std::function<void()>& op) {
  // Turns the exception into text, since an exception cannot cross from the child process to the
  // test. Only filesystem_error is caught: another type is not the failure the tests expect.
  try {
    op();
    return "ok";
  } catch (const fs::filesystem_error& e) {
    return std::string("filesystem_error: ") + e.what();
  }
}

TEST_F(TempHomeTest, HomeAndDataDirFollowHome) {
  EXPECT_EQ(home_dir(), home_.path());
  EXPECT_EQ(data_dir(), home_.path() / ".kestrova-science");
}

TEST_F(TempHomeTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  auto p = home_.path() / "f.json";
  write_file_atomic(p, "old");
  write_file_atomic(p, "new content");
  EXPECT_EQ(read_file(p), "new content");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(home_.path())) ++entries;
  // Just the target may remain: a temporary left by either write would raise the count.
  EXPECT_EQ(entries, 1);
}

// A mode passed in wins over that of the old file: 0777 becomes exactly 0600. With no mode the old
// bits are carried over, so 0640 stays 0640 even though the write replaces the file.
TEST_F(TempHomeTest, ExactModeFromCreationAndKeptModeOtherwise) {
  auto p = home_.path() / "secret";
  testing::write_text(p, "x");
  fs::permissions(p, fs::perms::all);
  write_file_atomic(p, "y", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto q = home_.path() / "plain";
  testing::write_text(q, "x");
  fs::permissions(q, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomic(q, "y");
  EXPECT_EQ(fs::status(q).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TempHomeTest, FailedWriteKeepsOldFile) {
  // A directory standing where the target is: the rename fails, the temporary goes.
  auto dir = home_.path() / "d";
  // A file cannot be renamed over a directory, so the write gets as far as its last step and fails
  // there.
  fs::create_directories(dir / "target");
  testing::write_text(dir / "target" / "keep", "k");
  EXPECT_THROW(write_file_atomic(dir / "target", "new"), fs::filesystem_error);
  EXPECT_EQ(testing::read_text(dir / "target" / "keep"), "k");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  // Counts what is left in the parent: the directory "target" and no temporary beside it.
  EXPECT_EQ(entries, 1);
  // A missing directory: nothing can be created.
  EXPECT_THROW(write_file_atomic(home_.path() / "missing" / "f", "x"), fs::filesystem_error);
}

TEST_F(TempHomeTest, ReadAndAppend) {
  auto p = home_.path() / "log";
  // The file does not exist yet, so the first append has to create it and the second to add to it.
  append_file(p, "a\n");
  append_file(p, "b\n");
  EXPECT_EQ(read_file(p), "a\nb\n");
  EXPECT_THROW(read_file(home_.path() / "nope"), fs::filesystem_error);
  // A directory can be opened for reading on Linux, so it needs a refusal of its own.
  EXPECT_THROW(read_file(home_.path()), fs::filesystem_error);
}

TEST_F(TempHomeTest, OnlyRegularFilesAreReadOrAppendedToAndNothingIsWaitedOn) {
  // A FIFO without a writer (or reader) would block an open for ever.
  const fs::path fifo = home_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket = home_.path() / "sock";
  make_socket(socket);
  const fs::path dir = home_.path() / "dir";
  fs::create_directories(dir);
  const fs::path device_link = home_.path() / "null-link";
  // The link leads to a character device, so it shows that the kind of the target counts, not that
  // of the link.
  fs::create_symlink("/dev/null", device_link);
  const fs::path regular_link = home_.path() / "regular-link";
  testing::write_text(home_.path() / "regular", "r");
  fs::create_symlink("regular", regular_link);

  struct Op {
    const char* name;
    std::function<void(const fs::path&)> run;
  };
  const Op ops[] = {
      {"read_file", [](const fs::path& p) { read_file(p); }},
      {"append_file", [](const fs::path& p) { append_file(p, "x"); }},
  };
  for (const Op& op : ops) {
    for (const fs::path& p : {fifo, socket, dir, device_link}) {
      SCOPED_TRACE(std::string(op.name) + " " + p.filename().string());
      // Each operation runs in a child because a blocked open cannot be given up from inside the
      // same thread. An empty result means the time ran out.
      std::optional<std::string> result = run_in_child(kBound, [&] { return outcome([&] { op.run(p); }); });
      ASSERT_TRUE(result.has_value()) << "still blocked after " << kBound.count() << " s";
      EXPECT_THAT(*result, HasSubstr("filesystem_error"));
      // The message has to name the path as it was given, which for the device is the link and not
      // /dev/null.
      EXPECT_THAT(*result, HasSubstr(p.string()));
    }
  }
  EXPECT_EQ(read_file(home_.path() / "regular"), "r");
  // A link to a regular file is followed: the "s" lands in the target after its "r", and the link
  // remains a link.
  append_file(regular_link, "s");
  EXPECT_EQ(read_file(regular_link), "rs");
  EXPECT_TRUE(fs::is_symlink(regular_link));
}

TEST_F(TempHomeTest, WritesGoThroughLinksToTheirFinalTarget) {
  // home/settings.json -> conf/link.json (relative) -> <abs>/dotfiles/real.json
  const fs::path dotfiles = home_.path() / "dotfiles";
  // The file at the end of the chain. It starts out as 0744, so that both the change of content
  // and the change of mode can be seen.
  const fs::path real = dotfiles / "real.json";
  testing::write_text(real, "old");
  fs::permissions(real, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(home_.path() / "conf");
  fs::create_symlink(real, home_.path() / "conf" / "link.json");
  const fs::path entry = home_.path() / "settings.json";
  fs::create_symlink("conf/link.json", entry);

  // A plain rename onto the entry would replace the first link with a file. The write must resolve
  // both links and replace real.json instead.
  write_file_atomic(entry, "new", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_TRUE(fs::is_symlink(home_.path() / "conf" / "link.json"));
  EXPECT_EQ(testing::read_text(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Neither the target's folder nor the one holding the middle link may keep a temporary.
  EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"real.json"});
  EXPECT_EQ(names_in(home_.path() / "conf"), std::set<std::string>{"link.json"});

  // Without a mode the target's bits are kept.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomic(entry, "newer");
  EXPECT_EQ(testing::read_text(real), "newer");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A dangling link gets its target created and stays a link.
  const fs::path dangling = home_.path() / "dangling.json";
  // The target is relative, so it is looked up from the folder of the link, not from the working
  // directory.
  fs::create_symlink("dotfiles/later.json", dangling);
  write_file_atomic(dangling, "created");
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(testing::read_text(dotfiles / "later.json"), "created");

  // Links in a circle fail, naming the file, and leave the links.
  fs::create_symlink("b", home_.path() / "a");
  // The two links point at each other, so resolving either one never reaches a file.
  fs::create_symlink("a", home_.path() / "b");
  try {
    write_file_atomic(home_.path() / "a", "x");
    ADD_FAILURE() << "wrote through a circle of links";
  } catch (const fs::filesystem_error& e) {
    // The error carries the path the caller passed in, not the link at which the resolving
    // stopped.
    EXPECT_EQ(e.path1(), home_.path() / "a");
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
  }
  EXPECT_TRUE(fs::is_symlink(home_.path() / "a"));
}

TEST_F(TempHomeTest, FailuresNameTheFileNotTheTemporary) {
  testing::write_text(home_.path() / "plain", "a file, not a directory");
  // A target that cannot be written, and whether the child is to run with a file-size limit.
  struct Case {
    const char* name;
    fs::path path;
    bool full_disk;
  };
  const Case cases[] = {
      {"missing directory", home_.path() / "missing" / "f.json", false},
      {"path under a file", home_.path() / "plain" / "f.json", false},
      {"full disk", home_.path() / "f.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> result = run_in_child(kBound, [&] {
      if (c.full_disk) {
        // A file-size limit makes write() fail as a full disk would.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 16 bytes and the write 4096, so it fails part way. With SIGXFSZ ignored,
        // write returns an error in place of the signal ending the child. The limit is set in the
        // child only, so the test process keeps its own.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      return outcome([&] { write_file_atomic(c.path, std::string(4096, 'x')); });
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_THAT(*result, HasSubstr("filesystem_error"));
    // The brackets that what() puts around a path make this a match of the complete path.
    EXPECT_THAT(*result, HasSubstr("[" + c.path.string() + "]"));
    EXPECT_THAT(*result, Not(HasSubstr(".tmp")));
  }
  EXPECT_EQ(names_in(home_.path()), std::set<std::string>{"plain"});  // no temporary left behind
}

TEST_F(TempHomeTest, TheFirstWriteIntoADirectorySweepsOnlyStaleTemporariesOfOurOwn) {
  const fs::path dir = home_.path() / "d";
  fs::create_directories(dir);
  const auto old = std::chrono::minutes(5);
  // Removed: regular files of the temporary naming, older than a minute.
  for (const char* name : {".f.json.0123456789ab.tmp", ".other.ffffffffffff.tmp"}) {
    testing::write_text(dir / name, "sk-secret");
    age(dir / name, old);
  }
  // Kept: everything else, however old.
  const std::set<std::string> kept_old = {
      ".f.json.0123456789AB.tmp",   // upper-case digits
      ".f.json.0123456789a.tmp",    // eleven digits
      ".f.json.0123456789abc.tmp",  // thirteen digits
      "f.json.0123456789ab.tmp",    // no leading dot
      "..0123456789ab.tmp",         // no name
      ".f.json.0123456789ab.tmp~",  // another ending
      ".bashrc",
      "notes.tmp",
      "x.json",
  };
  // These are aged just like the ones above, so it can only be the name that saves them.
  for (const std::string& name : kept_old) {
    testing::write_text(dir / name, "keep");
    age(dir / name, old);
  }
  // Its name fits but it is not aged: a young temporary may belong to a write still going on in
  // another process.
  testing::write_text(dir / ".f.json.a1b2c3d4e5f6.tmp", "being written elsewhere");  // fresh
  // A directory and, below, a link whose names and ages both fit. Only their type keeps them from
  // being removed.
  fs::create_directories(dir / ".sub.0123456789ab.tmp");
  age(dir / ".sub.0123456789ab.tmp", old);
  testing::write_text(home_.path() / "target", "t");
  age(home_.path() / "target", old);
  fs::create_symlink(home_.path() / "target", dir / ".link.0123456789ab.tmp");
  // Ages the link itself, so that its age cannot be the reason it is kept.
  age(dir / ".link.0123456789ab.tmp", old);

  write_file_atomic(dir / "f.json", "content");

  std::set<std::string> expected = kept_old;
  expected.insert({"f.json", ".f.json.a1b2c3d4e5f6.tmp", ".sub.0123456789ab.tmp", ".link.0123456789ab.tmp"});
  EXPECT_EQ(names_in(dir), expected);
  // The link's target is old as well and must survive with its content.
  EXPECT_EQ(testing::read_text(home_.path() / "target"), "t");
}

TEST_F(TempHomeTest, AWriteKilledHalfWayLeavesATemporaryThatALaterProcessSweeps) {
  const fs::path dir = home_.path() / "d";
  fs::create_directories(dir);
  testing::write_text(dir / "f.json", "old");
  // The file-size limit's signal kills the child in the middle of its write.
  run_in_child(kBound, [&] {
    // Here SIGXFSZ keeps its default action, so the child dies with the temporary written in part
    // and gets no chance to remove it.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write_file_atomic(dir / "f.json", std::string(4096, 'x'));
    return std::string();
  });
  std::set<std::string> names = names_in(dir);
  // The old file and one temporary. With the known name erased, the first of the set is the
  // leftover, whose digits cannot be predicted.
  ASSERT_EQ(names.size(), 2u);
  names.erase("f.json");
  const fs::path leftover = dir / *names.begin();
  EXPECT_TRUE(is_temp_file_name(leftover.filename().string())) << leftover;
  EXPECT_EQ(testing::read_text(dir / "f.json"), "old");

  // Two minutes is past the one-minute limit. The write after it is this process's first into the
  // folder, as the earlier one happened in the child, so it sweeps.
  age(leftover, std::chrono::minutes(2));
  write_file_atomic(dir / "f.json", "new");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"f.json"});
}

// Reads the bits of the entry itself: symlink_status does not follow a link.
fs::perms bits_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// A data folder left open to others (by an earlier version, or by hand) is
// made the owner's alone at start: what the programs keep there, deepest
// first, then the folder. Nothing is loosened, nothing else in the folder and
// nothing a link leads to is touched.
TEST_F(TempHomeTest, AnOpenDataFolderIsMadePrivateOnce) {
  using P = fs::perms;
  // As octal modes, the three values are 0755, 0644 and 0600.
  const P open_dir = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P open_file = P::owner_read | P::owner_write | P::group_read | P::others_read;
  const P file = P::owner_read | P::owner_write;
  const fs::path data = data_dir();
  const fs::path project = data / "projects" / "proj-1" / "micro-loops" / "phase0_ethics.jsonl";
  for (const fs::path& f :
       {project, data / "projects" / "proj-1.json", data / "trash" / "proj-2~x.json", data / "desktop-config.json",
        data / "profiles.json", data / "kept-by-the-user.txt", home_.path() / "elsewhere"})
    testing::write_text(f, "x");
  fs::create_symlink(home_.path() / "elsewhere", data / "projects" / "proj-3.json");
  // Links are skipped because permissions() would follow them and change their target. The
  // iterator does not visit the data folder itself, so that is opened separately below.
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (!e.is_symlink()) fs::permissions(e.path(), e.is_directory() ? open_dir : open_file);
  fs::permissions(home_.path() / "elsewhere", open_file);
  // 0440 must end as 0400: the group's bit goes, and the owner is not given a write bit that was
  // missing.
  fs::permissions(data / "projects" / "proj-1.json", P::owner_read | P::group_read);
  fs::permissions(data, open_dir);

  keep_data_dir_private();
  for (const fs::path& d :
       {data, data / "projects", data / "projects" / "proj-1", project.parent_path(), data / "trash"})
    EXPECT_EQ(bits_of(d), P::owner_all) << d;
  for (const fs::path& f :
       {project, data / "trash" / "proj-2~x.json", data / "desktop-config.json", data / "profiles.json"})
    EXPECT_EQ(bits_of(f), file) << f;
  EXPECT_EQ(bits_of(data / "projects" / "proj-1.json"), P::owner_read) << "never loosened";
  EXPECT_EQ(bits_of(data / "kept-by-the-user.txt"), open_file) << "not the programs' own";
  EXPECT_EQ(bits_of(home_.path() / "elsewhere"), open_file) << "a link is not followed";

  // Private now: a later start looks at the folder alone, and so leaves what
  // the user opened since as it is.
  fs::permissions(project, open_file);
  keep_data_dir_private();
  // The folder was already 0700 at the second call, so the project file opened in between keeps
  // its 0644.
  EXPECT_EQ(bits_of(project), open_file);
}

// On a first start there is no data folder yet. The call must neither fail nor create one.
TEST_F(TempHomeTest, MakingTheDataFolderPrivateNeedsNoFolder) {
  keep_data_dir_private();
  EXPECT_FALSE(fs::exists(data_dir())) << "nothing is created";
}

}  // namespace
}  // namespace kestrova::files
