// Object save files: writing and reading the text form of values and whole objects.
//
// The reader meets text that anyone may have edited (and, through the MUD-mode sockets,
// text from another machine), so it works on an explicit [begin, end) range, never past
// it, and bounds its recursion by the same nesting limit the writer has. Arrays and
// mappings are read in two walks over the same text: one that only checks the shape and
// counts the elements, and one that fills a container of exactly that size. Both walks
// are the same function, so a text that passes the count cannot surprise the fill.
//
// A save replaces the old file atomically: everything is written to "<file>.o.tmp",
// flushed and synced, and only then renamed over "<file>.o". On every failure the old
// save file is left exactly as it was.
#include "world/save_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/program.h"
#include "core/debug.h"
#include "core/config.h"
#include "core/host_io.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "text/file.h"
#include "values/array.h"
#include "values/mapping.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

int save_svalue_depth;

// ---- Writing values ----

namespace {

// The text of a number or a float ("%d", "%f"), shared by the size and the writer so they
// agree. to_chars gives printf's digits without its format machinery, which would
// otherwise dominate the cost of sending values through MUD-mode sockets. 64 bytes hold
// any float in this form (at most 39 digits before the point).
int format_number(const svalue *v, char (&buf)[64]) {
  std::to_chars_result r = v->type == T_NUMBER
                               ? std::to_chars(buf, buf + sizeof buf, v->u.number)
                               : std::to_chars(buf, buf + sizeof buf, static_cast<double>(v->u.real),
                                               std::chars_format::fixed, 6);
  return static_cast<int>(r.ptr - buf);
}

// Adds up the text size of a value, stopping at the first level too deep or once the
// total passes MAX_SAVE_TEXT_SIZE (which also bounds the time spent on values that share
// one container many times over).
struct save_sizer {
  long long total = 0;
  int depth = 0;

  bool add(long long n) {
    total += n;
    return total <= MAX_SAVE_TEXT_SIZE;
  }
  bool enter() {
    if (++depth > save_svalue_depth) save_svalue_depth = depth;
    return depth <= MAX_SAVE_SVALUE_DEPTH;
  }

  bool value(const svalue *v) {
    switch (v->type) {
    case T_NUMBER:
    case T_FLOAT: {
      char buf[64];
      return add(format_number(v, buf));
    }
    case T_STRING: {
      long long n = 2;
      for (const char *s = v->u.string; *s; s++) n += (*s == '"' || *s == '\\') ? 2 : 1;
      return add(n);
    }
    case T_ARRAY: {
      if (!enter() || !add(4)) return false;
      for (uint32_t i = 0; i < v->u.vec->size; i++)
        if (!value(&v->u.vec->item[i]) || !add(1)) return false;
      depth--;
      return true;
    }
    case T_MAPPING:
      return map(v->u.map);
    default:
      return true; // objects, functions and buffers: no text
    }
  }

  bool map(mapping *m) {
    if (!enter() || !add(4)) return false;
    struct walk {
      save_sizer *self;
      bool ok;
    } w{this, true};
    mapTraverse(m, [](mapping *, mapping_node *node, void *data) {
      auto *w = static_cast<walk *>(data);
      w->ok = w->self->value(&node->values[0]) && w->self->add(1) &&
              w->self->value(&node->values[1]) && w->self->add(1);
      return w->ok ? 0 : 1;
    }, &w);
    depth--;
    return w.ok;
  }
};

int finish_size(save_sizer &sizer, bool ok) {
  return ok ? static_cast<int>(sizer.total) + 1 : -1;
}

} // namespace

int svalue_save_size(const svalue *v) {
  save_svalue_depth = 0;
  save_sizer sizer;
  bool ok = sizer.value(v);
  return finish_size(sizer, ok);
}

int mapping_save_size(mapping *m) {
  save_svalue_depth = 0;
  save_sizer sizer;
  bool ok = sizer.map(m);
  return finish_size(sizer, ok);
}

char *save_svalue(const svalue *v, char *pos) {
  switch (v->type) {
  case T_NUMBER:
  case T_FLOAT: {
    char buf[64];
    int n = format_number(v, buf);
    memcpy(pos, buf, static_cast<size_t>(n));
    pos += n;
    break;
  }
  case T_STRING:
    *pos++ = '"';
    for (const char *s = v->u.string; *s; s++) {
      if (*s == '"' || *s == '\\') *pos++ = '\\';
      *pos++ = *s;
    }
    *pos++ = '"';
    break;
  case T_ARRAY:
    *pos++ = '(';
    *pos++ = '{';
    for (uint32_t i = 0; i < v->u.vec->size; i++) {
      pos = save_svalue(&v->u.vec->item[i], pos);
      *pos++ = ',';
    }
    *pos++ = '}';
    *pos++ = ')';
    break;
  case T_MAPPING:
    return save_mapping(v->u.map, pos);
  default:
    break;
  }
  *pos = '\0';
  return pos;
}

char *save_mapping(mapping *m, char *pos) {
  *pos++ = '(';
  *pos++ = '[';
  mapTraverse(m, [](mapping *, mapping_node *node, void *data) {
    char *&p = *static_cast<char **>(data);
    p = save_svalue(&node->values[0], p);
    *p++ = ':';
    p = save_svalue(&node->values[1], p);
    *p++ = ',';
    return 0;
  }, &pos);
  *pos++ = ']';
  *pos++ = ')';
  *pos = '\0';
  return pos;
}

// ---- Reading values ----

namespace {

bool opens(const char *p, const char *end, char bracket) {
  return end - p >= 2 && p[0] == '(' && p[1] == bracket;
}

// Leading blanks, an optional sign and the decimal digits that follow; anything else
// ends the number. Wraps like the language's integers.
int32_t read_number(const char *p, const char *end) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint32_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) n = n * 10 + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

// Plain text: a float when it has a "." and reads as one, else a number.
svalue read_plain(const char *p, const char *end) {
  if (memchr(p, '.', static_cast<size_t>(end - p))) {
    std::string text(p, end);
    char *stop;
    float f = strtof(text.c_str(), &stop); // as sscanf's "%f" reads it
    if (stop != text.c_str()) return {T_FLOAT, 0, {.real = f}};
  }
  return {T_NUMBER, 0, {.number = read_number(p, end)}};
}

// The characters of a quoted string's body [p, end): a backslash takes the next character
// literally, a carriage return stands for a newline. A backslash at the very end is
// dropped. The result is cut to the maximum string length.
svalue read_string_body(const char *p, const char *end) {
  std::string text;
  text.reserve(static_cast<size_t>(end - p));
  for (; p < end; p++) {
    if (*p == '\\' && ++p == end) break;
    text += *p == '\r' ? '\n' : *p;
  }
  return {T_STRING, STRING_MALLOC, {.string = mstring_copy(text.c_str())}};
}

// Past the closing quote of the string starting at p; false when it never closes.
bool skip_string(const char *&p, const char *end) {
  for (p++; p < end; p++) {
    if (*p == '\\') {
      if (++p == end) return false;
    } else if (*p == '"') {
      p++;
      return true;
    }
  }
  return false;
}

bool read_container(const char *&p, const char *end, bool is_mapping, int depth, svalue *dest);

// Walks the elements of an array or mapping whose opening bracket p has just passed, up
// to and past its closing "})" or "])". With `out` null it only checks the shape; with
// `out` (room for the count an earlier walk found) it stores each element there. Returns
// the number of elements, or -1 for a text of any other shape.
int walk_elements(const char *&p, const char *end, bool is_mapping, int depth, svalue *out) {
  const char close = is_mapping ? ']' : '}';
  for (int count = 0;; count++) {
    if (end - p >= 2 && p[0] == close && p[1] == ')') {
      p += 2;
      return is_mapping && count % 2 ? -1 : count; // a key without its value
    }
    if (p >= end) return -1;
    if (*p == '"') {
      const char *start = p;
      if (!skip_string(p, end) || p >= end || (*p != ',' && *p != ':')) return -1;
      if (out) out[count] = read_string_body(start + 1, p - 1);
      p++;
    } else if (opens(p, end, '{') || opens(p, end, '[')) {
      bool nested_mapping = p[1] == '[';
      if (depth >= MAX_SAVE_SVALUE_DEPTH) return -1;
      p += 2;
      if (out) {
        if (!read_container(p, end, nested_mapping, depth + 1, &out[count])) return -1;
      } else if (walk_elements(p, end, nested_mapping, depth + 1, nullptr) < 0) {
        return -1;
      }
      if (p >= end || (*p != ',' && *p != ':')) return -1;
      p++;
    } else {
      // Plain text runs to the separator: ":" after a mapping's key, "," elsewhere.
      char separator = is_mapping && count % 2 == 0 ? ':' : ',';
      const char *stop = static_cast<const char *>(memchr(p, separator, static_cast<size_t>(end - p)));
      if (!stop) return -1;
      if (out) out[count] = read_plain(p, stop);
      p = stop + 1;
    }
  }
}

// Holds values being built so that an error raised meanwhile (a size limit) releases them.
struct value_guard {
  std::vector<svalue> values;
  explicit value_guard(size_t n) : values(n, const0) {}
  ~value_guard() {
    for (svalue &v : values) free_svalue(&v);
  }
};

struct array_guard {
  array *vec;
  ~array_guard() {
    if (vec) free_vector(vec);
  }
};

// Reads an array or mapping whose opening bracket p has just passed (at nesting level
// `depth`, the outermost being 1) into *dest, which holds nothing. False when the text
// does not have the shape; p is then undefined.
bool read_container(const char *&p, const char *end, bool is_mapping, int depth, svalue *dest) {
  const char *start = p;
  int count = walk_elements(p, end, is_mapping, depth, nullptr);
  if (count < 0) return false;
  const char *fill = start;
  if (!is_mapping) {
    array_guard held{allocate_array(count)};
    walk_elements(fill, end, false, depth, held.vec->item);
    *dest = {T_ARRAY, 0, {.vec = held.vec}};
    held.vec = nullptr;
    return true;
  }
  if (count / 2 > max_mapping_size) mapping_too_large();
  value_guard pairs(static_cast<size_t>(count));
  walk_elements(fill, end, true, depth, pairs.values.data());
  *dest = {T_MAPPING, 0, {.map = load_mapping_from_aggregate(pairs.values.data(), count)}};
  return true;
}

} // namespace

int restore_svalue(const char *text, size_t length, svalue *dest) {
  const char *end = text + length;
  svalue value;
  if (length > 0 && text[0] == '"') {
    // The last character is taken to be the closing quote, whatever it is.
    value = read_string_body(text + 1, length > 1 ? end - 1 : text + 1);
  } else if (opens(text, end, '{') || opens(text, end, '[')) {
    bool is_mapping = text[1] == '[';
    const char *p = text + 2;
    if (!read_container(p, end, is_mapping, 1, &value)) return is_mapping ? -2 : -1;
  } else {
    value = read_plain(text, end);
  }
  free_svalue(dest);
  *dest = value;
  return 0;
}

// ---- Objects ----

int find_status(const char *name, int must_find) {
  program *prog = current_object->prog;
  // Names are shared strings: one that was never made shared names no variable.
  const char *shared = findstring(name);
  int found = -1;
  for (int i = 0; shared && i < prog->num_variables; i++) {
    if (prog->variable_names[i].name != shared) continue;
    // A private variable of an inherited program is hidden behind a visible one of the
    // same name.
    if (!(prog->variable_names[i].flags & VAR_HIDDEN)) return i;
    if (found < 0) found = i;
  }
  if (found < 0 && must_find) error("--Status %s not found in prog for %s\n", name, current_object->name);
  return found;
}

namespace {

// The one place where save files check a path: the file efuns' check (the master's
// valid_write or valid_read, a legal path that stays inside the mudlib). Gives the path
// to use, or false.
bool save_file_path(const char *path, object *ob, const char *efun, bool writing, std::string &real) {
  const char *checked = check_valid_path(path, ob, efun, writing);
  if (!checked) return false;
  real = checked;
  return true;
}

// The temporary file of a save in progress: removed again unless the save completes.
struct temporary_save {
  std::string name;
  FILE *file = nullptr;
  bool keep = false;
  ~temporary_save() {
    if (file) fclose(file);
    if (!keep) unlink(name.c_str());
  }
  // Flushes, syncs and closes; false when any of them failed.
  bool finish() {
    bool ok = fflush(file) == 0;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }
};

// Makes the rename that completed a save durable too; a failure here loses nothing that
// the rename did not already settle, so it is not reported.
void sync_directory_of(const std::string &file) {
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The text of one variable's line value, or false when it nests too deep or is too large.
bool variable_text(const svalue *v, std::string &text) {
  int size = svalue_save_size(v);
  if (size < 0) return false;
  text.assign(static_cast<size_t>(size), '\0');
  char *end = save_svalue(v, text.data());
  text.resize(static_cast<size_t>(end - text.data()));
  for (char &c : text)
    if (c == '\n') c = '\r';
  return true;
}

} // namespace

int save_object(object *ob, const char *file, int save_zeros) {
  if (ob->flags & O_DESTRUCTED) return 0;
  std::string name = file;
  if (name[0] != '/') name.insert(0, 1, '/');
  std::string path;
  if (!save_file_path(name.c_str(), ob, "save_object", true, path))
    error("Denied write permission in save_object().\n");
  std::string save_name = path + ".o";
  temporary_save tmp;
  tmp.name = save_name + ".tmp";
  // O_NOFOLLOW: a symbolic link planted under the temporary name must not redirect the
  // write outside the mudlib.
  int fd = open(tmp.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) tmp.file = fdopen(fd, "w");
  if (!tmp.file) {
    if (fd >= 0) close(fd);
    tmp.keep = true; // it is not ours to remove: we could not open it
    error("Could not open %s for a save.\n", tmp.name.c_str());
  }

  program *prog = ob->prog;
  bool failed = fprintf(tmp.file, "#%s\n", prog->name) < 0;
  std::string text;
  for (int i = 0; i < prog->num_variables; i++) {
    if (prog->variable_names[i].type & MOD_STATIC) continue;
    if (!variable_text(&ob->variables[i], text)) {
      if (save_svalue_depth > MAX_SAVE_SVALUE_DEPTH)
        error("Mappings and/or arrays nested too deep (%d) for save_object\n", MAX_SAVE_SVALUE_DEPTH);
      error("Value of %s too large for save_object\n", prog->variable_names[i].name);
    }
    if (!save_zeros && text == "0") continue;
    const char *var = prog->variable_names[i].name;
    if (fprintf(tmp.file, "%s ", var) < 0 || fwrite(text.data(), 1, text.size(), tmp.file) != text.size() ||
        fputc('\n', tmp.file) == EOF)
      failed = true;
  }
  if (!tmp.finish() || failed) {
    add_message("Failed to completely save file. Disk could be full.\n");
    add_message("Failed to save to file. Disk could be full.\n");
    return 0;
  }
  if (rename(tmp.name.c_str(), save_name.c_str()) != 0) {
    // The complete new text stays in the temporary file for whoever can rescue it.
    tmp.keep = true;
    printf("%s: %s\n", save_name.c_str(), strerror(errno));
    printf("Failed to rename %s to %s\n", tmp.name.c_str(), save_name.c_str());
    fflush(stdout);
    add_message("Failed to save object!\n");
    return 0;
  }
  tmp.keep = true;
  sync_directory_of(save_name);
  return 1;
}

namespace {

// The whole content of a regular file, or false when there is none to read. Anything
// else (a directory, a FIFO, a device) is refused before it can block the driver.
bool read_regular_file(const std::string &name, std::string &content) {
  int fd = open_regular(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  content.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Sets the current object for the scope, also when an error unwinds through it.
struct current_object_scope {
  object *saved;
  explicit current_object_scope(object *ob) : saved(current_object) { current_object = ob; }
  ~current_object_scope() { current_object = saved; }
};

constexpr size_t MAX_VARIABLE_NAME = 99;

// One line of a save file (without its line end) restored into the current object.
void restore_line(const char *line, const char *end) {
  if (line < end && line[0] == '#') return;
  const char *blank = static_cast<const char *>(memchr(line, ' ', static_cast<size_t>(end - line)));
  if (!blank || static_cast<size_t>(blank - line) > MAX_VARIABLE_NAME)
    error("restore_object(): Illegal file format.\n");
  std::string name(line, blank);
  if (name.find('\0') != std::string::npos) return; // no variable has such a name
  int index = find_status(name.c_str(), 0);
  if (index < 0 || (current_object->prog->variable_names[index].type & MOD_STATIC)) return;
  svalue *var = &current_object->variables[index];
  int result = restore_svalue(blank + 1, static_cast<size_t>(end - blank - 1), var);
  if (result == 0) return;
  free_svalue(var);
  *var = const0n;
  if (result == -1) error("restore_object(): Illegal array format.\n");
  error("restore_object(): Illegal mapping format.\n");
}

} // namespace

int restore_object(object *ob, const char *file, int keep_variables) {
  if (ob->flags & O_DESTRUCTED) return 0;
  std::string path;
  if (!save_file_path(file, ob, "restore_object", false, path))
    error("Denied read permission in restore_object().\n");
  if (path.size() >= 2 && path.compare(path.size() - 2, 2, ".c") == 0) path.resize(path.size() - 2);
  std::string save_name = path + ".o";
  // The checked name may be fine while "<name>.o" is a link to a file outside.
  if (!inside_mudlib(save_name.c_str())) return 0;
  std::string content;
  if (!read_regular_file(save_name, content) || content.empty()) return 0;

  current_object_scope scope(ob);
  program *prog = ob->prog;
  if (!keep_variables) {
    for (int i = 0; i < prog->num_variables; i++) {
      if (prog->variable_names[i].type & MOD_STATIC) continue;
      free_svalue(&ob->variables[i]);
      ob->variables[i] = const0n;
    }
  }
  const char *p = content.data(), *end = p + content.size();
  while (p < end) {
    const char *newline = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *line_end = newline ? newline : end;
    // A carriage return just before the newline belongs to the line end (CR LF files).
    const char *text_end = newline && line_end > p && line_end[-1] == '\r' ? line_end - 1 : line_end;
    restore_line(p, text_end);
    p = newline ? newline + 1 : end;
  }
  printf("Object %s restored from %s.\n", ob->name, save_name.c_str());
  fflush(stdout);
  if (d_flag > 1) debug_message("Object %s restored from %s.\n", ob->name, save_name.c_str());
  return 1;
}
