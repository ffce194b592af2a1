// File access for the world's programs: the path check and the file operations behind the
// file efuns.
//
// Two rules hold for every operation here. Only regular files are opened for reading or
// writing data: a FIFO or a device would block the driver's single thread or misbehave,
// so every open is non-blocking and is followed by a check of what was opened. And every
// host resource is held by a guard, so an error raised half-way closes it.
#include "text/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/binaries.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/host_io.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/array.h"
#include "values/mstring.h"
#include "values/svalue.h"
#include "world/actions.h"
#include "world/master.h"
#include "world/object.h"

namespace {

// ---- Guards for host resources ----

struct fd_guard {
  int fd;
  explicit fd_guard(int f = -1) : fd(f) {}
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports whether the close succeeded (a delayed write error shows here).
  bool close() {
    int f = fd;
    fd = -1;
    return f < 0 || ::close(f) == 0;
  }
};

struct dir_guard {
  DIR *d;
  explicit dir_guard(DIR *dir) : d(dir) {}
  dir_guard(const dir_guard &) = delete;
  dir_guard &operator=(const dir_guard &) = delete;
  ~dir_guard() {
    if (d) closedir(d);
  }
};

// A heap block from realpath(3), which allocates with malloc.
struct c_string_guard {
  char *p;
  explicit c_string_guard(char *s) : p(s) {}
  c_string_guard(const c_string_guard &) = delete;
  c_string_guard &operator=(const c_string_guard &) = delete;
  ~c_string_guard() { free(p); }
};

// A temporary file that is removed unless it was kept.
struct temp_file_guard {
  std::string path;
  bool keep = false;
  ~temp_file_guard() {
    if (!path.empty() && !keep) unlink(path.c_str());
  }
};

// ---- Staying inside the mudlib ----

// Whether `resolved` is `root` or lies beneath it.
bool within(const char *resolved, const char *root) {
  size_t n = strlen(root);
  if (strcmp(root, "/") == 0) return true;
  return strncmp(resolved, root, n) == 0 && (resolved[n] == '\0' || resolved[n] == '/');
}


// The last component of a path, trailing slashes ignored.
std::string last_component(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `dir` (as the program gave it) followed by "/" and `name`.
std::string compose(const char *dir, const std::string &name) {
  std::string base = dir;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

// ---- Directory listing ----

struct dir_entry {
  std::string name;
  int64_t size; // -2 for a directory
  int32_t mtime;
};

void describe(const std::string &path, dir_entry &e) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) {
    e.size = -1;
    e.mtime = 0;
    return;
  }
  e.size = S_ISDIR(st.st_mode) ? -2 : static_cast<int64_t>(st.st_size);
  e.mtime = static_cast<int32_t>(st.st_mtime);
}

// Language numbers are 32 bits; a size that does not fit shows as the largest number,
// never as a negative one that would read as "missing" or "directory".
int32_t size_number(int64_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }

array *listing_array(std::vector<dir_entry> &entries, int flags) {
  std::sort(entries.begin(), entries.end(),
            [](const dir_entry &a, const dir_entry &b) { return a.name < b.name; });
  array *v = allocate_array(static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size(); i++) {
    svalue &item = v->item[i];
    char *name = mstring_copy(entries[i].name.c_str());
    if (flags != -1) {
      item = {T_STRING, STRING_MALLOC, {.string = name}};
      continue;
    }
    array *row = allocate_array(3);
    row->item[0] = {T_STRING, STRING_MALLOC, {.string = name}};
    row->item[1].u.number = size_number(entries[i].size);
    row->item[2].u.number = entries[i].mtime;
    item = {T_ARRAY, 0, {.vec = row}};
  }
  return v;
}

// ---- Compile-error batch ----

struct log_entry {
  std::string file, text;
};
constexpr int SMART_LOG_BATCH = 5;
log_entry smart_log_batch[SMART_LOG_BATCH + 1];
int smart_log_pending;

} // namespace

// Whether a legal relative path stays inside the mudlib (the working directory) once
// symbolic links are followed. The longest existing leading part of the path is resolved;
// the rest does not exist yet (or lies below a file, where nothing can be made) and will
// be made inside that part. An entry that exists but cannot be resolved (a dangling link,
// a loop) is refused: writing through it would create a file wherever it points.
bool inside_mudlib(const char *path) {
  c_string_guard root(realpath(".", nullptr));
  if (!root.p) return false;
  std::string probe = path;
  for (;;) {
    c_string_guard resolved(realpath(probe.c_str(), nullptr));
    if (resolved.p) return within(resolved.p, root.p);
    struct stat st;
    if ((errno != ENOENT && errno != ENOTDIR) || lstat(probe.c_str(), &st) == 0) return false;
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) return true;
    probe.erase(slash);
    while (!probe.empty() && probe.back() == '/') probe.pop_back();
    if (probe.empty()) return true;
  }
}

// ---- Path checks ----

// A control character (a newline, an escape) in a file name would go on to the logs and
// to terminals that list the folder, where it can forge lines or drive the terminal.
static bool has_control_character(const char *path) {
  for (const char *p = path; *p; p++)
    if (static_cast<unsigned char>(*p) < 32 || *p == 127) return true;
  return false;
}

bool legal_path(const char *path) {
  if (!path || strpbrk(path, " #:") || path[0] == '/' || has_control_character(path)) return false;
  for (const char *p = path; *p;) {
    const char *end = strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (len == 1 && p[0] == '.' && end) return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

const char *check_valid_path(const char *path, object *ob, const char *call_name, int write) {
  if (!is_live(ob)) return nullptr;
  push_string(path, STRING_MALLOC);
  push_object(ob);
  push_string(call_name, STRING_MALLOC);
  const svalue *answer = apply_master_ob(write ? "valid_write" : "valid_read", 3);
  if (answer && answer->type == T_NUMBER && answer->u.number == 0) return nullptr;
  if (path[0] == '/') path++;
  if (!path[0]) path = ".";
  if (!legal_path(path) || !inside_mudlib(path)) return nullptr;
  if (write && in_binaries_directory(path)) return nullptr;
  return path;
}

// ---- Wildcards ----

// Iterative matching with one backtrack point, the last "*" seen: a mismatch after it lets
// that star swallow one more character and retries from there. Earlier stars never need
// revisiting, since the later star can absorb anything they could. A run of stars at the
// end matches anything when it is a single star, and a non-empty rest when it is longer
// (each non-final star needs a non-empty rest of the name to try).
bool match_string(const char *pattern, const char *name) {
  const char *p = pattern, *n = name;
  const char *star_p = nullptr, *star_n = nullptr;
  for (;;) {
    if (*p == '*') {
      const char *run = p;
      while (*p == '*') p++;
      if (!*p) return p - run == 1 || *n;
      star_p = p;
      star_n = n;
      continue;
    }
    if (!*n) return !*p;
    if (*p == '\\') {
      if (!p[1]) return false;
      if (p[1] == *n) {
        p += 2;
        n++;
        continue;
      }
    } else if (*p && (*p == '?' || *p == *n)) {
      p++;
      n++;
      continue;
    }
    if (!star_p || !*star_n) return false;
    p = star_p;
    n = ++star_n;
  }
}

// ---- Operations ----

array *get_dir(const char *path, int flags) {
  const char *checked = check_valid_path(path, current_object, "stat", 0);
  if (!checked) return nullptr;
  // A directory name followed by "/" or "/." means the directory's contents.
  std::string target = checked;
  bool cut = false;
  if (target.size() > 1) {
    size_t slash = target.find_last_of('/');
    if (slash != std::string::npos &&
        (slash + 1 == target.size() || target.compare(slash + 1, std::string::npos, ".") == 0)) {
      target.erase(slash);
      cut = true;
    }
  }
  std::string dir = target, pattern;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    if (cut) return nullptr;
    size_t slash = target.find_last_of('/');
    dir = slash == std::string::npos ? "." : target.substr(0, slash);
    pattern = slash == std::string::npos ? target : target.substr(slash + 1);
  } else if (target != "." && !cut) {
    std::vector<dir_entry> one(1);
    one[0].name = last_component(target);
    describe(target, one[0]);
    return listing_array(one, flags);
  }
  dir_guard d(opendir(dir.c_str()));
  if (!d.d) return nullptr;
  // One pass collects exactly the entries that go into the array.
  std::vector<dir_entry> entries;
  while (static_cast<int>(entries.size()) < max_array_size) {
    const dirent *e = readdir(d.d);
    if (!e) break;
    if (pattern.empty() ? strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0
                        : !match_string(pattern.c_str(), e->d_name))
      continue;
    entries.push_back({e->d_name, 0, 0});
    if (flags == -1) describe(dir + "/" + e->d_name, entries.back());
  }
  return listing_array(entries, flags);
}

char *read_file(const char *path, int start, int lines) {
  if (lines < 0) return nullptr;
  const char *file = check_valid_path(path, current_object, "read_file", 0);
  if (!file) return nullptr;
  struct stat st;
  fd_guard fd(open_regular(file, O_RDONLY, &st));
  if (fd.fd < 0) return nullptr;
  int64_t limit = max_read_file_size;
  int64_t room = st.st_size;
  if (room > limit) {
    if (start == 0 && lines == 0) return nullptr;
    room = limit;
  }
  int64_t skip = start <= 0 ? 0 : static_cast<int64_t>(start) - 1; // line ends before the first line
  std::string text;
  int64_t ends = 0;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(fd.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    if (got == 0) break;
    ssize_t i = 0;
    for (; skip > 0 && i < got; i++)
      if (chunk[i] == '\n') skip--;
    for (; i < got; i++) {
      text.push_back(chunk[i]);
      if (static_cast<int64_t>(text.size()) > room) return nullptr;
      if (chunk[i] == '\n' && lines && ++ends == lines) goto done;
    }
  }
done:
  if (text.empty()) return nullptr; // the file ended before the first wanted line began
  char *result = new_mstring(text.size()); // the read limit may allow more than a string
  memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

bool read_bytes(const char *path, int offset, int length, std::string &bytes) {
  if (length < 0) return false;
  const char *file = check_valid_path(path, current_object, "read_bytes", 0);
  if (!file) return false;
  struct stat st;
  fd_guard fd(open_regular(file, O_RDONLY, &st));
  if (fd.fd < 0) return false;
  int64_t size = st.st_size;
  int64_t from = offset < 0 ? size + offset : offset;
  int64_t want = length == 0 ? size : length;
  if (want > max_byte_transfer)
    error("Transfer exceeded maximum allowed number of bytes.\n");
  if (from < 0 || from >= size) return false;
  want = std::min(want, size - from);
  bytes.resize(static_cast<size_t>(want));
  ssize_t got;
  do got = pread(fd.fd, bytes.data(), bytes.size(), from);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  bytes.resize(static_cast<size_t>(got));
  return true;
}

int write_file(const char *path, const char *text) {
  const char *file = check_valid_path(path, current_object, "write_file", 1);
  if (!file) return 0;
  int fd0 = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd0 < 0) {
    const char *why = strerror(errno);
    if (why && *why) error("Wrong permissions for opening file %s for append.\n\"%s\"\n", file, why);
    error("Wrong permissions for opening file %s for append.\n", file);
  }
  fd_guard fd(fd0);
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  bool written = write_all(fd.fd, text, strlen(text));
  return fd.close() && written;
}

int write_bytes(const char *path, int offset, const unsigned char *data, int length) {
  const char *file = check_valid_path(path, current_object, "write_bytes", 1);
  if (!file || length > max_byte_transfer || length <= 0) return 0;
  struct stat st;
  fd_guard fd(open_regular(file, O_WRONLY | O_CREAT, &st));
  if (fd.fd < 0) return 0;
  int64_t size = st.st_size;
  int64_t at = offset < 0 ? size + offset : offset;
  if (at < 0 || at > size) return 0;
  ssize_t n;
  do n = pwrite(fd.fd, data, static_cast<size_t>(length), at);
  while (n < 0 && errno == EINTR);
  return fd.close() && n > 0;
}

int64_t file_size(const char *path) {
  const char *file = check_valid_path(path, current_object, "file_size", 0);
  struct stat st;
  if (!file || stat(file, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? -2 : static_cast<int64_t>(st.st_size);
}

int remove_file(const char *path) {
  const char *file = check_valid_path(path, current_object, "remove_file", 1);
  return file && unlink(file) == 0;
}

int make_directory(const char *path) {
  const char *file = check_valid_path(path, current_object, "mkdir", 1);
  return file && mkdir(file, 0770) == 0;
}

int remove_directory(const char *path) {
  const char *file = check_valid_path(path, current_object, "rmdir", 1);
  return file && rmdir(file) == 0;
}

bool move_across_devices(const char *from, const char *to) {
  struct stat st;
  fd_guard in(open_regular(from, O_RDONLY, &st));
  if (in.fd < 0) return false;
  // The copy is made beside the target, so that the final rename stays on one device
  // and replaces the target in one step.
  temp_file_guard temp;
  temp.path = std::string(to) + ".XXXXXX";
  fd_guard out(mkostemp(temp.path.data(), O_CLOEXEC));
  if (out.fd < 0) {
    temp.path.clear();
    return false;
  }
  char block[8192];
  for (;;) {
    ssize_t n = read(in.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(out.fd, block, static_cast<size_t>(n))) return false;
  }
  if (fchmod(out.fd, st.st_mode & 07777) != 0 || fsync(out.fd) != 0 || !out.close()) return false;
  if (rename(temp.path.c_str(), to) != 0) return false;
  temp.keep = true;
  if (unlink(from) != 0) error("cannot remove `%s'", from);
  return true;
}

int do_rename(const char *from, const char *to) {
  const char *src = check_valid_path(from, current_object, "rename", 1);
  const char *dst = check_valid_path(to, current_object, "rename", 1);
  if (!src || !dst) return 1;
  std::string source = src;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  std::string target = dst;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The composed target is a path of its own and passes the same check.
    std::string composed = compose(to, last_component(source));
    const char *checked = check_valid_path(composed.c_str(), current_object, "rename", 1);
    if (!checked) return 1;
    target = checked;
  }
  struct stat from_st, to_st;
  if (lstat(source.c_str(), &from_st) != 0) error("%s: lstat failed\n", source.c_str());
  if (lstat(target.c_str(), &to_st) == 0) {
    struct stat a, b;
    bool same = (from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) ||
                (stat(source.c_str(), &a) == 0 && stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                 a.st_ino == b.st_ino);
    if (same) error("`%s' and `%s' are the same file", source.c_str(), target.c_str());
    if (S_ISDIR(to_st.st_mode)) error("%s: cannot overwrite directory", target.c_str());
  } else if (errno != ENOENT) {
    error("%s: unknown error\n", target.c_str());
  }
  // rename(2) replaces an existing target atomically: on failure the target is intact.
  if (rename(source.c_str(), target.c_str()) == 0) return 0;
  if (errno == EXDEV)
    return S_ISREG(from_st.st_mode) && move_across_devices(source.c_str(), target.c_str()) ? 0 : 1;
  error("cannot move `%s' to `%s'\n", source.c_str(), target.c_str());
}

int copy_file(const char *from, const char *to) {
  const char *src = check_valid_path(from, current_object, "move_file", 0);
  if (!src) return -1;
  std::string source = src;
  struct stat from_st;
  fd_guard in(open_regular(source.c_str(), O_RDONLY, &from_st));
  if (in.fd < 0) return -1;
  const char *dst = check_valid_path(to, current_object, "move_file", 1);
  if (!dst) return -2;
  std::string target = dst;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string composed = compose(to, last_component(source));
    dst = check_valid_path(composed.c_str(), current_object, "move_file", 1);
    if (!dst) return -2;
    target = dst;
  }
  // Opening the source itself as the target would truncate it before a byte is read.
  if (stat(target.c_str(), &st) == 0 && st.st_dev == from_st.st_dev && st.st_ino == from_st.st_ino) return -2;
  fd_guard out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (out.fd < 0) return -2;
  char block[8192];
  for (;;) {
    ssize_t n = read(in.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      system_error("error in read in copy_file()");
      return -3;
    }
    if (n == 0) break;
    if (!write_all(out.fd, block, static_cast<size_t>(n))) {
      system_error("error in write in copy_file()");
      return -3;
    }
  }
  if (!out.close()) {
    system_error("error in write in copy_file()");
    return -3;
  }
  return 1;
}

int tail(const char *path) {
  const char *file = check_valid_path(path, current_object, "tail", 0);
  if (!file) return 0;
  struct stat st;
  fd_guard fd(open_regular(file, O_RDONLY, &st));
  if (fd.fd < 0) return 0;
  constexpr int64_t SPAN = 1080, PIECE = 999;
  int64_t from = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - SPAN);
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  ssize_t got;
  do got = pread(fd.fd, text.data(), text.size(), from);
  while (got < 0 && errno == EINTR);
  if (got < 0) return 0;
  text.resize(static_cast<size_t>(got));
  size_t pos = 0;
  if (from > 0) { // the first line is only the end of one
    size_t nl = text.find('\n');
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    end = std::min(end, pos + static_cast<size_t>(PIECE));
    tell_object(command_giver, text.substr(pos, end - pos).c_str());
    pos = end;
  }
  return 1;
}

void dump_file_descriptors() {
  add_message("Fd  Device Number  Inode   Mode    Uid    Gid      Size\n");
  add_message("--  -------------  -----  ------  -----  -----  ----------\n");
  for (int i = 0; i < 2048; i++) {
    struct stat st;
    if (fstat(i, &st) != 0) continue;
    char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISCHR(st.st_mode) ? 'c' : S_ISREG(st.st_mode) ? 'f' : '?';
    add_message("%2d%13x%9llu  %c%5o%7d%7d%12lld\n", i, static_cast<unsigned>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), kind, static_cast<unsigned>(st.st_mode & ~S_IFMT),
                static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<long long>(st.st_size));
  }
}

FILE *create_dump_file(const char *file) {
  struct stat st;
  int fd = open_regular(file, O_WRONLY | O_CREAT | O_TRUNC, &st);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

void smart_log(const char *file, int line, const char *message, int flush) {
  if (smart_log_pending > SMART_LOG_BATCH) fatal("Fatal error in smart_log\n");
  bool full = smart_log_pending == SMART_LOG_BATCH;
  if (file) {
    char head[32];
    snprintf(head, sizeof head, " line %d:", line);
    smart_log_batch[smart_log_pending++] = {file, std::string(file) + head + message + "\n"};
  }
  if (!full && !flush) return;
  // The batch is emptied before the master runs, so a compilation that log_error causes
  // starts a batch of its own.
  std::vector<log_entry> entries(smart_log_batch, smart_log_batch + smart_log_pending);
  smart_log_pending = 0;
  for (const log_entry &e : entries) {
    push_string(e.file.c_str(), STRING_MALLOC);
    push_string(e.text.c_str(), STRING_MALLOC);
    safe_apply_master_ob("log_error", 2);
  }
}
