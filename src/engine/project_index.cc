// list_all: the index of every project file, newest first.
//
// The listing reads each file with one open/fstat/read into a reused padded
// buffer, in directory order, and walks the top-level object of a simdjson DOM
// built by one reused parser; it never builds a json::Value tree, since only
// five members of each file are wanted. The fstat of the open file gives the
// modification time, by which the entries are ordered at the end, so no file
// is looked up by name twice.
//
// Only regular files are project files. Entries that the directory reports as
// anything else (FIFOs, sockets, devices, directories) are passed over without
// being opened; links and entries of unknown type are checked first, and a
// dangling or looping link is passed over too. The open itself does not block,
// so a FIFO put in a file's place after it was checked is passed over, not
// waited on.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_parse.h"
#include "engine/project.h"
#include "engine/project_fields.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() { if (d_) ::closedir(d_); }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

struct Listed {
  IndexEntry entry;
  struct timespec mtime;
};

bool newer(const Listed& a, const Listed& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  return a.mtime.tv_nsec > b.mtime.tv_nsec;
}

bool is_project_file_name(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

// Reads the whole file into buf (grown as needed, with simdjson's padding
// after the content); returns the content's length and sets mtime to the
// file's modification time. No value when the entry is not a regular file
// (any more).
std::optional<std::size_t> read_padded(int dir_fd, const fs::path& dir, const char* name, std::string& buf,
                                       struct timespec& mtime) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENXIO) return std::nullopt;  // a socket
    fail("cannot open file", dir / name, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot stat file", dir / name, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  mtime = st.st_mtim;
  std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t got = 0;
  for (;;) {
    // One read of the stated size normally fetches everything; a file that
    // reports no size, or shrank, is read to its end.
    if (buf.size() < got + want + 1 + simdjson::SIMDJSON_PADDING)
      buf.resize(std::max(buf.size() * 2, got + want + 1 + simdjson::SIMDJSON_PADDING));
    std::size_t room = buf.size() - simdjson::SIMDJSON_PADDING - got;
    ssize_t n = ::read(fd, buf.data() + got, want > got ? want - got : room);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", dir / name, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (want > 0 && got >= want) break;
  }
  return got;
}

// Whether a directory entry may be a project file: a regular file, or a link
// that ends at one. A dangling or looping link is not; any other failure to
// look it up propagates.
bool may_be_regular(int dir_fd, const fs::path& dir, const dirent& e) {
  if (e.d_type == DT_REG) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, 0) != 0) {
    const int err = errno;
    struct stat link {};
    if ((err == ENOENT || err == ELOOP) && ::fstatat(dir_fd, e.d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode))
      return false;
    fail("cannot stat file", dir / e.d_name, err);
  }
  return S_ISREG(st.st_mode);
}

const char* dom_type_name(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE: return "null";
    case T::BOOL: return "boolean";
    case T::INT64:
    case T::UINT64: return "integer";
    case T::DOUBLE: return "real number";
    case T::STRING: return "string";
    case T::ARRAY: return "array";
    case T::OBJECT: return "object";
  }
  return "unknown";
}

// Copies a string summary value into out; false when e is not a string.
bool dom_string(simdjson::dom::element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

}  // namespace

std::vector<IndexEntry> ProjectState::list_all() {
  fs::path dir = _projects_dir();
  Dir d(::opendir(dir.c_str()));
  if (!d.get()) {
    if (errno == EACCES || errno == EPERM) return {};
    fail("cannot list directory", dir, errno);
  }
  int dir_fd = ::dirfd(d.get());

  // The matching names, each ended by a NUL, one after the other.
  std::string names;
  std::size_t count = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) fail("cannot list directory", dir, errno);
      break;
    }
    if (is_project_file_name(e->d_name) && may_be_regular(dir_fd, dir, *e)) {
      names.append(e->d_name, std::strlen(e->d_name) + 1);
      ++count;
    }
  }

  std::vector<Listed> listed;
  listed.reserve(count);
  simdjson::dom::parser parser;
  // As deep as the store writes, so that no saved project drops out of the list.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, json::kParserMaxDepth)) throw std::bad_alloc();
  std::string buf;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    struct timespec mtime {};
    std::optional<std::size_t> read = read_padded(dir_fd, dir, name, buf, mtime);
    if (!read) continue;
    const std::size_t len = *read;
    const char* text = buf.data();
    // Invalid UTF-8 ends the listing while text that is not JSON is skipped.
    // A successful parse has checked the whole text as UTF-8 already, so the
    // separate check runs only for a BOM (which makes the text not JSON) and
    // for a failed parse.
    const bool bom = len >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF";
    simdjson::dom::element root;
    if (bom || parser.parse(text, len, false).get(root)) {
      if (!simdjson::validate_utf8(text, len))
        throw json::Utf8Error("Project file " + (dir / name).string() + " is not valid UTF-8");
      continue;
    }
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) throw_not_an_object(dir / name, dom_type_name(root));

    // A key given twice counts with its last value.
    simdjson::dom::element id, title, discipline, phase, updated_at;
    bool has_id = false, has_title = false, has_discipline = false, has_phase = false, has_updated = false;
    for (auto field : obj) {
      std::string_view k = field.key;
      if (k == "project_id") id = field.value, has_id = true;
      else if (k == "title") title = field.value, has_title = true;
      else if (k == "discipline") discipline = field.value, has_discipline = true;
      else if (k == "phase") phase = field.value, has_phase = true;
      else if (k == "updated_at") updated_at = field.value, has_updated = true;
    }
    if (!has_id || !has_title || !has_discipline) continue;

    // A summary value of another JSON type than the store writes makes the
    // file unusable as a project (load refuses it too): it is passed over like
    // one without the keys, so one hand-edited file cannot hide every project.
    IndexEntry entry;
    if (!dom_string(id, entry.project_id) || !dom_string(title, entry.title) ||
        !dom_string(discipline, entry.discipline))
      continue;
    if (has_phase) {
      if (phase.type() != simdjson::dom::element_type::INT64) continue;
      entry.phase = phase.get_int64().value();
    }
    if (has_updated && !updated_at.is_null() && !dom_string(updated_at, entry.updated_at)) continue;
    listed.push_back(Listed{std::move(entry), mtime});
  }

  // Newest first; equal times keep the directory's order.
  std::stable_sort(listed.begin(), listed.end(), newer);
  std::vector<IndexEntry> entries;
  entries.reserve(listed.size());
  for (Listed& l : listed) entries.push_back(std::move(l.entry));
  return entries;
}

}  // namespace kestrova::engine
