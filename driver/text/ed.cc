// The line editor.
//
// The buffer is a doubly linked ring of lines through a head record that stands for line
// 0; lines are numbered from 1 and carry no line end. The session remembers the current
// line both as a number and as a record (curln, curptr) so that the lines near it are
// reached without walking from an end: getptr walks from the nearest of the head, the
// last line and the current line. Every change of the ring goes through insert_line,
// delete_lines, move_lines and replace_line, which keep curln/curptr and the cursor of a
// global command consistent.
//
// A global command (g, v) first marks the lines to visit, then repeatedly runs its
// command on the first marked line. The cursor `scan` is a line at or before which no
// line is marked, so the next marked line is found by walking on from it: the whole
// global command is linear in the buffer's length. Only a move can carry a marked line
// back before the cursor; a move inside a global command puts the cursor back on line 0.
//
// Calls into the world (the master's applies, the write and exit functions) may end the
// session under the command that made them: the user can be destructed, the connection
// dropped. A session in use is therefore never freed at once: `busy` counts the
// editor's own frames that use it, ending it only detaches it and sets `dead`, and the
// last frame frees it. After each such call the command checks `dead` and stops.
#include "text/ed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/host_io.h"
#include "core/malloc.h"
#include "interpreter/calls.h"
#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "text/file.h"
#include "text/regexp.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

namespace {

constexpr int ED_MAXLINE = 511;  // characters in a line of the buffer and in a command
constexpr int ED_DISPLAY = 512;  // the widest display of a line
constexpr int MAX_FNAME = 255;   // characters in a file name
constexpr int MAX_REPLACEMENT = 256;
constexpr int MAX_SET_WORD = 15; // the longest option name `set` takes
constexpr int ED_VERSION_MAJOR = 6, ED_VERSION_MINOR = 10;

// Settings bits; the low 4 bits of a saved setup are the shift width.
enum : int {
  ED_NUMBER = 16, ED_LIST = 32, ED_PRINT = 64, ED_EIGHTBIT = 128, ED_AUTOINDENT = 256,
  ED_EXCOMPAT = 512, ED_DPRINT = 1024, ED_ALL_SETTINGS = 0x7f0, ED_SHIFT_MASK = 15,
};

const struct {
  const char *name;
  int bit;
} settings_table[] = {
    {"number", ED_NUMBER},         {"list", ED_LIST},     {"print", ED_PRINT},
    {"eightbit", ED_EIGHTBIT},     {"autoindent", ED_AUTOINDENT},
    {"excompatible", ED_EXCOMPAT}, {"dprint", ED_DPRINT},
};

// Outcomes of a command; each failure but ED_QUIET has its message (report()).
enum ed_status {
  ED_OK = 0,
  ED_ERR = -1,          // "Failed command.\n"
  ED_UNRECOGNIZED = -2, // "Unrecognized command.\n"
  ED_CHANGED = -3,      // "File has been changed.\n"
  ED_SET_FAILED = -4,   // "`set' command failed.\n"
  ED_SUB_FAILED = -5,   // "string substitution failed.\n"
  ED_QUIET = -6,        // failed, and the message has been sent
  ED_QUIT = -7,         // the session has ended
};

constexpr int NO_ADDRESS = -100; // getone: no address here (no status)

// One line of the buffer; the text follows the record in the same block.
struct ed_line {
  ed_line *prev, *next;
  char *text; // NUL-terminated, `len` characters, at most ED_MAXLINE
  int len;
  bool global; // marked by the running g or v command
};

} // namespace

// The session record.
struct ed_buffer {
  interactive *ip;  // the connection it belongs to (stable across exec)
  bool verbose;     // reading a file reports its statistics
  int nonascii, nullchar, truncated; // of the last file read
  char fname[MAX_FNAME + 1];         // absolute ("/..."), or empty
  ed_line head;     // line 0; head.next is line 1, head.prev the last line
  int lastln, curln;
  ed_line *curptr;  // the record of line curln (the head for 0)
  regexp *oldpat;   // the last pattern compiled, reused for an empty one
  bool changed;
  int marks[26];
  int line1, line2, nlines; // addresses of the command being parsed
  const char *inptr;        // the rest of that command
  int flags, shiftwidth;
  bool appending, cur_autoindent;
  int indent;       // input mode: the current indentation, in columns
  bool help_pause;
  char *exit_fn, *write_fn; // shared strings, each holding a reference to exit_ob
  object *exit_ob;
  bool restricted;
  bool in_global;
  ed_line *scan;    // global command: no line up to this one is marked
  int scan_num;
  int busy;         // frames of the editor using the session
  bool dead;        // ended while busy: the last frame frees it
};

namespace {

// ---- Lines and the ring ----

ed_line *new_line(const char *text, int len) {
  auto *l = static_cast<ed_line *>(xalloc(sizeof(ed_line) + static_cast<size_t>(len) + 1));
  l->prev = l->next = nullptr;
  l->text = reinterpret_cast<char *>(l + 1);
  memcpy(l->text, text, static_cast<size_t>(len));
  l->text[len] = '\0';
  l->len = len;
  l->global = false;
  return l;
}

ed_line *getptr(ed_buffer *e, int num) {
  int up = num, down = e->lastln + 1 - num, near = abs(num - e->curln);
  ed_line *p;
  if (near <= up && near <= down) {
    p = e->curptr;
    for (int n = e->curln; n < num; n++) p = p->next;
    for (int n = e->curln; n > num; n--) p = p->prev;
  } else if (up <= down) {
    p = &e->head;
    for (int i = 0; i < up; i++) p = p->next;
  } else {
    p = &e->head;
    for (int i = 0; i < down; i++) p = p->prev;
  }
  return p;
}

void set_curln(ed_buffer *e, int num) {
  e->curptr = getptr(e, num);
  e->curln = num;
}

// Inserts l after line k, whose record is `at`; l becomes current.
void insert_line(ed_buffer *e, ed_line *at, int k, ed_line *l) {
  l->prev = at;
  l->next = at->next;
  at->next->prev = l;
  at->next = l;
  e->lastln++;
  e->curln = k + 1;
  e->curptr = l;
  if (e->scan_num > k) e->scan_num++;
}

// Deletes lines from..to (1 <= from <= to <= lastln); the line after them becomes
// current, or the new last line when they were the last.
void delete_lines(ed_buffer *e, int from, int to) {
  ed_line *first = getptr(e, from);
  ed_line *before = first->prev;
  ed_line *p = first;
  for (int n = from; n <= to; n++) {
    ed_line *next = p->next;
    xfree(p);
    p = next;
  }
  before->next = p;
  p->prev = before;
  int count = to - from + 1;
  e->lastln -= count;
  if (e->scan_num >= from) {
    if (e->scan_num <= to) {
      e->scan = before;
      e->scan_num = from - 1;
    } else {
      e->scan_num -= count;
    }
  }
  if (from <= e->lastln) {
    e->curln = from;
    e->curptr = p;
  } else {
    e->curln = e->lastln;
    e->curptr = before;
  }
}

// Puts l in the place of old, which is freed; a mark of the global command stays.
void replace_line(ed_buffer *e, ed_line *old, ed_line *l) {
  l->prev = old->prev;
  l->next = old->next;
  old->prev->next = l;
  old->next->prev = l;
  l->global = old->global;
  if (e->curptr == old) e->curptr = l;
  if (e->scan == old) e->scan = l;
  xfree(old);
}

void clear_buffer(ed_buffer *e) {
  ed_line *p = e->head.next;
  while (p != &e->head) {
    ed_line *next = p->next;
    xfree(p);
    p = next;
  }
  e->head.next = e->head.prev = &e->head;
  e->lastln = e->curln = 0;
  e->curptr = &e->head;
  e->scan = &e->head;
  e->scan_num = 0;
}

// ---- The session's life ----

void free_session(ed_buffer *e) {
  clear_buffer(e);
  if (e->oldpat) regfree(e->oldpat);
  delete e;
}

// Ends the session: the lines go, the connection gets its "> " prompt back, then the exit
// function runs (errors contained) or "Exit from ed.\n" is sent, and the references to
// the functions' object are released. The prompt is restored first, so that an exit
// function that opens a new session keeps that session's prompt.
void end_session(ed_buffer *e) {
  e->ip->ed_buffer = nullptr;
  e->ip->prompt = "> ";
  clear_buffer(e);
  e->dead = true;
  if (e->exit_fn) {
    safe_apply(e->exit_fn, e->exit_ob, 0);
  } else {
    add_message("Exit from ed.\n");
  }
  for (char **name : {&e->exit_fn, &e->write_fn}) {
    if (!*name) continue;
    free_string(*name);
    *name = nullptr;
    free_object(e->exit_ob, "ed");
  }
  if (!e->busy) free_session(e);
}

// Marks the session in use by the enclosing frame of the editor.
struct busy_guard {
  ed_buffer *e;
  explicit busy_guard(ed_buffer *session) : e(session) { e->busy++; }
  busy_guard(const busy_guard &) = delete;
  busy_guard &operator=(const busy_guard &) = delete;
  ~busy_guard() {
    if (--e->busy == 0 && e->dead) free_session(e);
  }
};

// ---- Printing ----

// Prints one line under the settings (`list` forces the list form). A line whose display
// is wider than ED_DISPLAY ends the session and raises an error.
void print_line(ed_buffer *e, const ed_line *l, int num, bool list) {
  list = list || (e->flags & ED_LIST);
  std::string out;
  for (int i = 0; i < l->len; i++) {
    unsigned char c = static_cast<unsigned char>(l->text[i]);
    if ((c >= 32 && c < 127) || (c == '\t' && !list)) {
      out += static_cast<char>(c);
    } else {
      out += '^';
      out += c == 127 ? '?' : static_cast<char>((c & 31) + 64);
    }
  }
  if (list) out += '$';
  if (out.size() > static_cast<size_t>(ED_DISPLAY)) {
    end_session(e);
    error("Bad file format. Ed can't handle lines longer than %d.\n", ED_DISPLAY);
  }
  if (e->flags & ED_NUMBER) add_message("%3d  ", num);
  add_message("%s\n", out.c_str());
}

// Prints lines from..to (valid, from >= 1); the last becomes current.
void print_range(ed_buffer *e, int from, int to, bool list) {
  ed_line *p = getptr(e, from);
  for (int n = from; n <= to; n++, p = p->next) print_line(e, p, n, list);
  set_curln(e, to);
}

// ---- Parsing helpers ----

void skip_blanks(ed_buffer *e) {
  while (*e->inptr == ' ' || *e->inptr == '\t') e->inptr++;
}

// The command ends here (blanks aside).
bool at_end(ed_buffer *e) {
  skip_blanks(e);
  return *e->inptr == '\n';
}

// Reads a pattern up to the delimiter or the line end; "\" before the delimiter stands
// for the delimiter, other escapes are the engine's. The delimiter is consumed; `closed`
// says whether there was one.
std::string read_pattern(ed_buffer *e, char delim, bool *closed = nullptr) {
  std::string pattern;
  const char *&p = e->inptr;
  while (*p != delim && *p != '\n') {
    if (*p == '\\' && p[1] == delim) {
      pattern += delim;
      p += 2;
    } else if (*p == '\\' && p[1] != '\n') {
      pattern.append(p, 2);
      p += 2;
    } else {
      pattern += *p++;
    }
  }
  if (closed) *closed = *p == delim;
  if (*p == delim) p++;
  return pattern;
}

// The compiled pattern for `text`: a new one, or the last one for an empty text.
regexp *use_pattern(ed_buffer *e, const std::string &text) {
  if (text.empty()) return e->oldpat;
  regexp *prog = regcomp(text.c_str(), (e->flags & ED_EXCOMPAT) != 0);
  if (!prog) return nullptr;
  if (e->oldpat) regfree(e->oldpat);
  e->oldpat = prog;
  return prog;
}

bool line_matches(regexp *prog, const ed_line *l) { return regexec(prog, l->text) != 0; }

// The line a search /re/ (forward) or ?re? (backward) finds, starting after (before) the
// current line and wrapping round; ED_ERR when none matches.
int search(ed_buffer *e, char delim) {
  regexp *prog = use_pattern(e, read_pattern(e, delim));
  if (!prog || e->lastln == 0) return ED_ERR;
  bool forward = delim == '/';
  ed_line *p = e->curptr;
  int n = e->curln;
  for (int i = 0; i < e->lastln + 1; i++) {
    if (forward) {
      p = p->next;
      n++;
      if (p == &e->head) p = p->next, n = 1;
    } else {
      p = p->prev;
      n--;
      if (p == &e->head) p = p->prev, n = e->lastln;
    }
    if (line_matches(prog, p)) return n;
  }
  return ED_ERR;
}

int read_number(ed_buffer *e) {
  long n = 0;
  while (isdigit(static_cast<unsigned char>(*e->inptr))) {
    n = n * 10 + (*e->inptr++ - '0');
    if (n > 1000000000) n = 1000000000;
  }
  return static_cast<int>(n);
}

// One address with its offsets: a line number, NO_ADDRESS, or ED_ERR.
int getone(ed_buffer *e) {
  skip_blanks(e);
  const char *&p = e->inptr;
  long num;
  if (isdigit(static_cast<unsigned char>(*p))) {
    num = read_number(e);
  } else if (*p == '.') {
    num = e->curln;
    p++;
  } else if (*p == '$') {
    num = e->lastln;
    p++;
  } else if (*p == '\'') {
    if (p[1] < 'a' || p[1] > 'z') return ED_ERR;
    num = e->marks[p[1] - 'a'];
    p += 2;
  } else if (*p == '/' || *p == '?') {
    char delim = *p++;
    num = search(e, delim);
    if (num < 0) return ED_ERR;
  } else if (*p == '+' || *p == '-') {
    num = e->curln;
  } else {
    return NO_ADDRESS;
  }
  for (;;) {
    skip_blanks(e);
    if (*p != '+' && *p != '-') break;
    int sign = *p++ == '+' ? 1 : -1;
    skip_blanks(e);
    num += sign * (isdigit(static_cast<unsigned char>(*p)) ? read_number(e) : 1);
  }
  if (num < 0 || num > e->lastln) return ED_ERR;
  return static_cast<int>(num);
}

// The addresses of a command: line1, line2 and nlines (0, 1 or 2).
int getlst(ed_buffer *e) {
  e->line2 = 0;
  e->nlines = 0;
  for (;;) {
    int num = getone(e);
    if (num == ED_ERR) return ED_ERR;
    if (num == NO_ADDRESS) break;
    e->line1 = e->line2;
    e->line2 = num;
    e->nlines++;
    if (*e->inptr != ',' && *e->inptr != ';') break;
    if (*e->inptr == ';') set_curln(e, num);
    e->inptr++;
  }
  if (e->nlines > 2) e->nlines = 2;
  if (e->nlines == 0) e->line2 = e->curln;
  if (e->nlines <= 1) e->line1 = e->line2;
  return ED_OK;
}

// A range of existing lines: 1 <= line1 <= line2.
bool valid_range(ed_buffer *e) { return e->line1 >= 1 && e->line1 <= e->line2; }

// The target address of m and t.
int get_target(ed_buffer *e) {
  int num = getone(e);
  if (num == NO_ADDRESS) return ED_ERR;
  return num >= 0 && at_end(e) ? num : ED_ERR;
}

// ---- Files ----

// The checked path named by the command's argument (the current name when there is
// none): ED_OK with `path` set, or a failure status. Relative names are made absolute by
// the master; names are at most MAX_FNAME characters.
int get_filename(ed_buffer *e, bool write, std::string &path) {
  skip_blanks(e);
  std::string name;
  while (*e->inptr != '\n' && *e->inptr != ' ' && *e->inptr != '\t') name += *e->inptr++;
  if (name.empty()) name = e->fname;
  if (name.empty() || name.size() > static_cast<size_t>(MAX_FNAME)) {
    add_message("Bad file name.\n");
    return ED_QUIET;
  }
  if (name[0] != '/') {
    push_string(name.c_str(), STRING_MALLOC);
    svalue *ret = apply_master_ob("make_path_absolute", 1);
    if (e->dead) return ED_QUIET;
    if (!ret || ret->type != T_STRING) return ED_ERR;
    name = ret->u.string;
    if (name.empty() || name.size() > static_cast<size_t>(MAX_FNAME)) {
      add_message("Bad file name.\n");
      return ED_QUIET;
    }
  }
  const char *checked = check_valid_path(name.c_str(), command_giver, "ed_start", write);
  if (e->dead) return ED_QUIET;
  if (!checked) return ED_ERR;
  if (!*checked) {
    add_message("no file name\n");
    return ED_QUIET;
  }
  path = checked;
  return ED_OK;
}

void set_fname(ed_buffer *e, const std::string &path) {
  snprintf(e->fname, sizeof e->fname, "/%s", path.c_str());
}

// Reads the file after line `after`; the last line read becomes current.
int read_file_into(ed_buffer *e, int after, const char *path) {
  if (e->verbose) add_message("\"%s\" ", path);
  int fd = open_regular(path, O_RDONLY);
  FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
  if (!f) {
    if (fd >= 0) close(fd);
    add_message(" isn't readable.\n");
    return ED_QUIET;
  }
  stdio_file_guard guard(f);
  e->nonascii = e->nullchar = e->truncated = 0;
  unsigned lines = 0, bytes = 0;
  char text[ED_MAXLINE + 1];
  int len = 0;
  bool cutting = false, pending = false;
  ed_line *at = getptr(e, after);
  int k = after;
  auto take = [&] {
    ed_line *l = new_line(text, len);
    insert_line(e, at, k, l);
    at = l;
    k++;
    lines++;
    len = 0;
    cutting = pending = false;
  };
  for (int c; (c = getc_unlocked(f)) != EOF;) {
    bytes++;
    if (c == '\n') {
      take();
      continue;
    }
    pending = true;
    if (c == 0) {
      e->nullchar++;
      continue;
    }
    if (c > 127) {
      e->nonascii++;
      if (!(e->flags & ED_EIGHTBIT)) c &= 127;
      if (c == 0) continue;
    }
    if (cutting) continue;
    if (len == ED_MAXLINE) {
      add_message("truncating line\n");
      e->truncated++;
      cutting = true;
      continue;
    }
    text[len++] = static_cast<char>(c);
  }
  if (pending) {
    take();
    add_message("[Incomplete last line]\n");
  }
  if (e->verbose) {
    add_message("%u lines %u bytes", lines, bytes);
    if (e->nonascii) add_message(" [%d non-ascii]", e->nonascii);
    if (e->nullchar) add_message(" [%d nul]", e->nullchar);
    if (e->truncated) add_message(" [%d lines truncated]", e->truncated);
    add_message("\n");
  }
  return ED_OK;
}

// Asks the write function (when there is one) about writing `path`; false when it
// refuses (no result, or the number 0) for `stage` 0.
bool call_write_fn(ed_buffer *e, const char *path, int stage) {
  if (!e->write_fn) return true;
  push_string(path, STRING_MALLOC);
  push_number(stage);
  svalue *ret = apply(e->write_fn, e->exit_ob, 2);
  return ret && !(ret->type == T_NUMBER && ret->u.number == 0);
}

// Writes lines from..to to an open descriptor; false on a write error.
bool write_lines(ed_buffer *e, int fd, int from, int to, unsigned long &bytes) {
  std::string chunk;
  ed_line *p = from <= to ? getptr(e, from) : nullptr;
  for (int n = from; n <= to; n++, p = p->next) {
    chunk.append(p->text, static_cast<size_t>(p->len));
    chunk += '\n';
    if (chunk.size() >= 65536 || n == to) {
      if (!write_all(fd, chunk.data(), chunk.size())) return false;
      bytes += chunk.size();
      chunk.clear();
    }
  }
  return true;
}

// w, W and x: writes lines from..to to `path` (appending for W), with the messages and
// the write function's calls.
int write_file_from(ed_buffer *e, int from, int to, const char *path, bool append) {
  bool allowed = call_write_fn(e, path, 0);
  if (e->dead) return ED_QUIET;
  if (!allowed) return ED_ERR;
  if (!e->restricted) add_message("\"%s\" ", path);
  int fd = open_regular(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) {
    add_message(e->restricted ? "Couldn't open file for writing!\n" : " can't be opened for writing!\n");
    return ED_QUIET;
  }
  unsigned long bytes = 0;
  bool ok = write_lines(e, fd, from, to, bytes);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    add_message("file write error\n");
    return ED_QUIET;
  }
  if (!e->restricted) add_message("%d lines %lu bytes\n", to - from + 1, bytes);
  call_write_fn(e, path, 1);
  return e->dead ? ED_QUIET : ED_OK;
}

// ---- Input mode ----

// The indentation of a text in columns: a blank is one, a tab moves to the next
// multiple of 8; at most ED_DISPLAY.
int indentation_of(const char *text) {
  int col = 0;
  for (; *text == ' ' || *text == '\t'; text++) col = *text == ' ' ? col + 1 : (col / 8 + 1) * 8;
  return col < ED_DISPLAY ? col : ED_DISPLAY;
}

// Sends what precedes the next input line: its number, and its indentation as blanks.
void input_cues(ed_buffer *e) {
  if (e->flags & ED_NUMBER) add_message("%6d. ", e->curln + 1);
  if (e->cur_autoindent && e->indent > 0) add_message("%*s", e->indent, "");
}

// Enters input mode after the current line.
void start_input(ed_buffer *e, bool autoindent) {
  e->appending = true;
  e->cur_autoindent = autoindent;
  e->indent = autoindent && e->curln > 0 ? indentation_of(e->curptr->text) : 0;
  e->ip->prompt = "*\b";
  input_cues(e);
}

void input_line(ed_buffer *e, const char *typed) {
  if (strcmp(typed, ".") == 0) {
    e->appending = false;
    e->ip->prompt = ":";
    return;
  }
  std::string text;
  if (e->cur_autoindent) {
    bool controls = false;
    for (; *typed == 4 || *typed == 11; typed++) {
      controls = true;
      e->indent = e->indent > e->shiftwidth ? e->indent - e->shiftwidth : 0;
    }
    if (controls && !*typed) {
      input_cues(e);
      return;
    }
    text.assign(static_cast<size_t>(e->indent), ' ');
  }
  text += typed;
  if (text.size() > static_cast<size_t>(ED_MAXLINE)) text.resize(ED_MAXLINE);
  insert_line(e, e->curptr, e->curln, new_line(text.data(), static_cast<int>(text.size())));
  e->changed = true;
  if (e->cur_autoindent) e->indent = indentation_of(text.c_str());
  input_cues(e);
}

// ---- Substitution ----

// The replacement text with the editor's escapes turned into characters, in the form
// regsub reads (& and \1 to \9 stay, \0 alone means the whole match); false when too long.
bool read_replacement(ed_buffer *e, char delim, std::string &out) {
  const char *&p = e->inptr;
  while (*p != delim && *p != '\n') {
    char c = *p++;
    if (c != '\\' || *p == '\n') {
      out += c;
    } else if ((*p >= '1' && *p <= '9') || *p == '\\' || *p == '&') {
      out += '\\';
      out += *p++;
    } else if (*p == '0' && (p[1] < '0' || p[1] > '7')) {
      out += "\\0";
      p++;
    } else if (*p == '0') {
      int byte = 0;
      p++;
      for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; i++) byte = byte * 8 + (*p++ - '0');
      byte &= 255;
      if (byte == '\\' || byte == '&') out += '\\';
      if (byte) out += static_cast<char>(byte);
    } else {
      char escaped = *p++;
      out += escaped == 'b' ? '\b' : escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    }
    if (out.size() > static_cast<size_t>(MAX_REPLACEMENT)) return false;
  }
  if (*p == delim) p++;
  return true;
}

// The text of l with the substitution made (every match with `all`); 0 when nothing
// matched, 1 when `out` holds the new text, ED_ERR when it would be too long.
int substitute_line(regexp *prog, const std::string &replacement, bool all, const ed_line *l,
                    std::string &out) {
  const char *t = l->text;
  size_t from = 0, len = static_cast<size_t>(l->len);
  bool any = false;
  char piece[ED_MAXLINE + 1];
  while (from <= len && regexec_from(prog, t, from)) {
    size_t start = static_cast<size_t>(prog->startp[0] - t), end = static_cast<size_t>(prog->endp[0] - t);
    out.append(t + from, start - from);
    if (!regsub(prog, replacement.c_str(), piece, sizeof piece)) return ED_ERR;
    out += piece;
    any = true;
    from = end;
    if (!all) break;
    if (end == start) {
      if (start < len) out += t[start];
      from = start + 1;
    }
    if (out.size() > static_cast<size_t>(ED_MAXLINE)) return ED_ERR;
  }
  if (!any) return 0;
  if (from < len) out.append(t + from);
  return out.size() > static_cast<size_t>(ED_MAXLINE) ? ED_ERR : 1;
}

int substitute(ed_buffer *e) {
  char delim = *e->inptr;
  if (delim == '\n' || delim == ' ' || delim == '\t') return ED_ERR;
  e->inptr++;
  bool closed;
  std::string pattern = read_pattern(e, delim, &closed);
  if (!closed) return ED_ERR;
  std::string replacement;
  if (!read_replacement(e, delim, replacement)) return ED_ERR;
  bool all = false, print = false;
  for (;; e->inptr++) {
    if (*e->inptr == 'g') all = true;
    else if (*e->inptr == 'p') print = true;
    else break;
  }
  if (!at_end(e) || !valid_range(e)) return ED_ERR;
  regexp *prog = use_pattern(e, pattern);
  if (!prog) return ED_ERR;
  int changed = 0, last = 0;
  ed_line *p = getptr(e, e->line1);
  for (int n = e->line1; n <= e->line2; n++) {
    std::string text;
    int result = substitute_line(prog, replacement, all, p, text);
    if (result == ED_ERR) return ED_ERR;
    if (result == 0) {
      if (prog->error) return ED_ERR;
      p = p->next;
      continue;
    }
    ed_line *l = new_line(text.data(), static_cast<int>(text.size()));
    replace_line(e, p, l);
    e->changed = true;
    changed++;
    last = n;
    if (print) print_line(e, l, n, false);
    p = l->next;
  }
  if (!changed) return all ? ED_OK : ED_SUB_FAILED;
  set_curln(e, last);
  if ((e->flags & ED_PRINT) && changed == 1 && !print) print_line(e, e->curptr, last, false);
  return ED_OK;
}

// ---- Moving, copying, joining ----

// m: lines line1..line2 go after `dest`. A target inside the range fails.
int move_lines(ed_buffer *e, int dest) {
  if (!valid_range(e)) return ED_ERR;
  if (dest >= e->line1 && dest < e->line2) return ED_ERR;
  e->changed = true;
  int count = e->line2 - e->line1 + 1;
  if (dest == e->line2 || dest == e->line1 - 1) {
    set_curln(e, e->line2);
    return ED_OK;
  }
  ed_line *first = getptr(e, e->line1), *last = getptr(e, e->line2), *at = getptr(e, dest);
  first->prev->next = last->next;
  last->next->prev = first->prev;
  first->prev = at;
  last->next = at->next;
  at->next->prev = last;
  at->next = first;
  e->curln = dest > e->line2 ? dest : dest + count;
  e->curptr = last;
  if (e->in_global) {
    e->scan = &e->head;
    e->scan_num = 0;
  }
  return ED_OK;
}

// t: copies of lines line1..line2 go after `dest` (which may lie inside the range).
int copy_lines(ed_buffer *e, int dest) {
  if (!valid_range(e)) return ED_ERR;
  ed_line *copies = nullptr, **tail = &copies;
  ed_line *p = getptr(e, e->line1);
  for (int n = e->line1; n <= e->line2; n++, p = p->next) {
    *tail = new_line(p->text, p->len);
    tail = &(*tail)->next;
  }
  ed_line *at = getptr(e, dest);
  for (int k = dest; copies; k++) {
    ed_line *next = copies->next;
    insert_line(e, at, k, copies);
    at = copies;
    copies = next;
  }
  e->changed = true;
  return ED_OK;
}

// j: lines line1..line2 (the current line and the next by default) become one.
int join_lines(ed_buffer *e) {
  if (e->nlines < 2) e->line2 = e->line1 + 1;
  if (!valid_range(e) || e->line2 > e->lastln) return ED_ERR;
  std::string text;
  ed_line *p = getptr(e, e->line1);
  for (int n = e->line1; n <= e->line2; n++, p = p->next) text.append(p->text, static_cast<size_t>(p->len));
  if (text.size() > static_cast<size_t>(ED_MAXLINE)) {
    add_message("line too long\n");
    return ED_QUIET;
  }
  delete_lines(e, e->line1, e->line2);
  ed_line *at = getptr(e, e->line1 - 1);
  insert_line(e, at, e->line1 - 1, new_line(text.data(), static_cast<int>(text.size())));
  e->changed = true;
  return ED_OK;
}

// ---- z and Z ----

int print_window(ed_buffer *e, int size) {
  char where = *e->inptr;
  if (where == '+' || where == '-' || where == '.') e->inptr++;
  if (!at_end(e) || e->lastln == 0) return ED_ERR;
  int at = e->line2 > 0 ? e->line2 : 1;
  int from = at, to = at + size;
  if (where == '-') from = at - size, to = at;
  if (where == '.') from = at - (size + 1) / 2, to = at + (size - 1) / 2;
  if (from < 1) from = 1;
  if (to > e->lastln) to = e->lastln;
  print_range(e, from, to, false);
  return ED_OK;
}

// ---- set ----

void show_settings(ed_buffer *e) {
  add_message("ed version %d.%d\n", ED_VERSION_MAJOR, ED_VERSION_MINOR);
  for (const auto &s : settings_table) add_message("%s:%s ", s.name, (e->flags & s.bit) ? "on" : "off");
  add_message("\nshiftwidth:%d\n", e->shiftwidth);
}

int set_command(ed_buffer *e) {
  if (at_end(e)) {
    show_settings(e);
    return ED_OK;
  }
  std::string word;
  while (*e->inptr != '\n' && *e->inptr != ' ' && *e->inptr != '\t') word += *e->inptr++;
  if (word.size() > static_cast<size_t>(MAX_SET_WORD)) {
    add_message("Too long argument to 'set'!\n");
    return ED_QUIET;
  }
  if (word == "save") {
    if (e->restricted || !at_end(e)) return ED_SET_FAILED;
    push_object(command_giver);
    push_number(e->shiftwidth | e->flags);
    svalue *ret = apply_master_ob("save_ed_setup", 2);
    if (e->dead) return ED_QUIET;
    return ret && ret->type == T_NUMBER && ret->u.number > 0 ? ED_OK : ED_SET_FAILED;
  }
  if (word == "shiftwidth") {
    skip_blanks(e);
    char digit = *e->inptr;
    if (!isdigit(static_cast<unsigned char>(digit))) return ED_SET_FAILED;
    e->inptr++;
    if (!at_end(e)) return ED_SET_FAILED;
    e->shiftwidth = digit - '0';
    return ED_OK;
  }
  bool on = true;
  const char *name = word.c_str();
  if (strncmp(name, "no", 2) == 0) {
    on = false;
    name += 2;
  }
  if (!at_end(e)) return ED_SET_FAILED;
  for (const auto &s : settings_table) {
    if (strcmp(name, s.name) != 0) continue;
    e->flags = on ? e->flags | s.bit : e->flags & ~s.bit;
    return ED_OK;
  }
  return ED_SET_FAILED;
}

// ---- Help ----

const char help_first[] =
    "       Help for Ed  (version 6.10)\n"
    "---------------------------------\n"
    "Commands take a line or a range before them: 5p, 1,$p, /foo/p, 'a,.d\n"
    "\n"
    "<return>\tmove to the next line and print it\n"
    "=\t\tshow the line number\n"
    "a\t\tadd lines after the line (end with a line holding only '.')\n"
    "A\t\tlike 'a', with autoindent the other way round\n"
    "c\t\tchange: replace the lines by new ones\n"
    "d\t\tdelete the lines\n"
    "e file\t\tedit a file in place of this one\n"
    "E file\t\tlike 'e', even if the buffer was changed\n"
    "f [file]\tshow or set the file name\n"
    "g/re/cmd\trun cmd on every line that matches re\n"
    "h [c]\t\tthis help, or help on command c\n"
    "i\t\tinsert lines before the line\n"
    "I\t\tindent the whole buffer as code\n";

const char help_second[] =
    "j\t\tjoin the lines into one\n"
    "k c\t\tmark the line with the letter c (address it as 'c)\n"
    "l\t\tprint the lines, showing control characters and line ends\n"
    "m addr\t\tmove the lines after line addr\n"
    "n\t\ttoggle line numbers\n"
    "p\t\tprint the lines\n"
    "q\t\tquit (refused when the buffer was changed)\n"
    "Q\t\tquit without saving\n"
    "r file\t\tread a file in after the line\n"
    "s/re/text/[g][p]\treplace re by text\n"
    "set [option]\tshow or change the settings\n"
    "t addr\t\tcopy the lines after line addr\n"
    "v/re/cmd\trun cmd on every line that does not match re\n";

const char help_write[] =
    "w [file]\twrite the lines (all by default) to the file\n"
    "W [file]\tlike 'w', but append to the file\n";

const char help_last[] =
    "x\t\twrite the buffer and quit\n"
    "z, Z\t\tprint a page of 22 or 42 lines: z (down), z- (up), z. (around)\n";

const struct {
  const char *topic;
  const char *text;
} help_topics[] = {
    {"a", "a\tAppend: the lines you type go after the addressed line (the\n"
          "\tcurrent one by default). A line holding only '.' ends the input.\n"
          "\tWith autoindent on, a new line starts at the indentation of the\n"
          "\tline before it; a leading Control-D or Control-K moves it back by\n"
          "\tthe shift width.\n"},
    {"A", "A\tLike 'a', with the autoindent setting inverted for this input.\n"},
    {"c", "c\tChange: deletes the addressed lines and takes input in their\n"
          "\tplace, as 'a' does. Example: 3,5c\n"},
    {"d", "d\tDelete the addressed lines; the line after them becomes current\n"
          "\t(with dprint set, it is printed). Example: 1,.d\n"},
    {"g", "g/re/cmd\n\tRuns cmd on every line of the range (all lines by default) that\n"
          "\tmatches the pattern re, each line made current in turn. Input\n"
          "\tcommands and q, Q and x cannot be used. Example: g/debug/d\n"},
    {"h", "h\tHelp: h alone lists the commands, h followed by a command letter\n"
          "\t(or 'set') explains that command.\n"},
    {"i", "i\tInsert: like 'a', but the lines go before the addressed line.\n"},
    {"I", "I\tIndents the whole buffer as source code, by the shift width.\n"
          "\tPreprocessor lines are left alone; comments move with their code.\n"},
    {"j", "j\tJoins the addressed lines (the current line and the next by\n"
          "\tdefault) into one line of at most 511 characters.\n"},
    {"k", "k c\tMarks the addressed line with the letter c (a to z); 'c then\n"
          "\taddresses it. Example: ka, then 'a,.p\n"},
    {"l", "l\tLists the addressed lines: control characters show as ^ and a\n"
          "\tletter, and a $ marks the end of each line.\n"},
    {"m", "m addr\tMoves the addressed lines after line addr (0 is the top). The\n"
          "\ttarget may not lie inside the lines moved. Example: 1,3m$\n"},
    {"n", "n\tToggles line numbers in printing (and the file statistics).\n"},
    {"p", "p\tPrints the addressed lines. Example: 1,$p prints everything.\n"},
    {"q", "q\tQuits. Refused with a changed buffer: write it, or use Q.\n"},
    {"Q", "Q\tQuits at once; changes not written are lost.\n"},
    {"t", "t addr\tCopies the addressed lines after line addr. Example: 1,2t$\n"},
    {"v", "v/re/cmd\n\tLike 'g', for the lines that do not match re.\n"},
    {"x", "x\tWrites the whole buffer to its file and quits; when the write\n"
          "\tfails, the session goes on.\n"},
    {"z", "z\tPrints 22 lines from the addressed line; z- the lines before it,\n"
          "\tz. the lines around it.\n"},
    {"Z", "Z\tLike z, with 42 lines.\n"},
    {"set", "set\tShows the settings. set <option> turns one on, set no<option> off:\n"
            "\tnumber, list, print (show a line changed by s), eightbit (keep\n"
            "\tthe high bit of bytes read), autoindent, excompatible (\\( and\n"
            "\t\\) group in patterns), dprint (show the line after d).\n"
            "\tset shiftwidth <digit> sets the indentation step; set save keeps\n"
            "\tthe settings for your next session.\n"},
};

int help(ed_buffer *e) {
  skip_blanks(e);
  if (*e->inptr == '\n') {
    add_message("%s", help_first);
    add_message("\n--Return to continue--");
    e->help_pause = true;
    return ED_OK;
  }
  std::string topic;
  while (*e->inptr != '\n' && *e->inptr != ' ' && *e->inptr != '\t') topic += *e->inptr++;
  if (!at_end(e)) return ED_ERR;
  for (const auto &h : help_topics) {
    if (topic == h.topic) {
      add_message("%s", h.text);
      return ED_OK;
    }
  }
  return ED_ERR;
}

void help_rest(ed_buffer *e) {
  add_message("%s", help_second);
  if (!e->restricted) add_message("%s", help_write);
  add_message("%s", help_last);
  add_message("\nFor further information type 'hc' where c is the command\nthat help is desired for.\n");
}

// ---- The indenter ----
//
// Each line's indentation comes from an operator-precedence scan of the code so far over
// a stack of tokens: a token pops the entries whose stack priority f exceeds its input
// priority g (a handle at a time), and is pushed with the indentation that the code after
// it gets. The first token of a line decides the line's indentation.

enum token_kind : unsigned char {
  SEMICOLON, LBRACKET, RBRACKET, LOPERATOR, ROPERATOR, LHOOK, LHOOK2, RHOOK, TOKEN,
  ELSE, IF, FOR, WHILE, DO, EOT,
};
const unsigned char f_priority[] = {7, 1, 7, 1, 2, 1, 1, 6, 4, 2, 6, 7, 7, 2, 0};
const unsigned char g_priority[] = {2, 2, 1, 7, 1, 5, 5, 1, 3, 6, 2, 2, 2, 2, 0};
constexpr int INDENT_STACK = 1023;

struct indenter {
  ed_buffer *e;
  int sw;
  unsigned char kind[INDENT_STACK];
  int ind[INDENT_STACK];
  int top;             // index of the top entry; entry 0 is EOT
  char quote;          // the open string's quote character, or 0
  bool in_comment;
  bool in_pp;          // the previous preprocessor line ended with a backslash
  int comment_shift;   // how far the lines of the open comment move
  bool after_keyword;  // the last token was if, for, while or do
  // The line being scanned.
  int lineno;
  const char *text;
  int start;           // first non-blank character
  int old_indent;      // its column before the scan
  int new_indent;      // its column after (old_indent until shifted)
  bool shifted;        // the line's indentation is decided
  bool failed;
};

bool indent_problem(indenter &s, const char *format) {
  add_message(format, s.lineno);
  s.failed = true;
  return false;
}

bool shift_line(indenter &s, int column) {
  if (column < 0) column = 0;
  int len = column / 8 + column % 8 + static_cast<int>(strlen(s.text + s.start));
  if (column >= ED_DISPLAY || len > ED_MAXLINE)
    return indent_problem(s, "Result of shift would be too long, line %d\n");
  s.shifted = true;
  s.new_indent = column;
  return true;
}

bool is_word_start(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Steps 5 to 8 for one token; `word` is its text when it is a word.
bool push_token(indenter &s, token_kind k, const std::string &word) {
  auto top = [&] { return static_cast<token_kind>(s.kind[s.top]); };
  if (k == RHOOK && top() == LOPERATOR) k = ROPERATOR;
  while (f_priority[top()] > g_priority[k]) {
    token_kind popped;
    do {
      popped = top();
      s.top--;
    } while (s.top > 0 && f_priority[top()] >= g_priority[popped]);
    if (k == RHOOK && top() == LOPERATOR) k = ROPERATOR;
  }
  token_kind under = top();
  int ind = s.ind[s.top];
  if ((k == LBRACKET && (under == ROPERATOR || under == ELSE || under == DO)) || k == RBRACKET ||
      (k == IF && under == ELSE))
    ind -= s.sw;
  else if (k == RHOOK || k == ROPERATOR)
    ind -= s.sw / 2;
  if (!s.shifted) {
    bool label = under == LBRACKET && (word == "case" || word == "default");
    if (!shift_line(s, label ? ind - s.sw : ind)) return false;
  }
  if (k == SEMICOLON && (under == ROPERATOR || under == ELSE))
    ind -= s.sw;
  else if (k == LBRACKET || k == ROPERATOR || k == ELSE || k == DO)
    ind += s.sw;
  else if (k == LOPERATOR || k == LHOOK)
    ind += s.sw / 2;
  if (s.top + 1 >= INDENT_STACK) return indent_problem(s, "Nesting too deep in line %d\n");
  s.top++;
  s.kind[s.top] = k;
  s.ind[s.top] = ind;
  s.after_keyword = k == IF || k == FOR || k == WHILE || k == DO;
  return true;
}

// The column of text[pos] in the line as it stands before the scan.
int column_at(const char *text, int pos) {
  int col = 0;
  for (int i = 0; i < pos; i++) col = text[i] == '\t' ? (col / 8 + 1) * 8 : col + 1;
  return col;
}

// Skips the rest of an open string from text[p]; returns the position after it. At the
// line end the string stays open after a backslash, else it is reported.
bool skip_string(indenter &s, int &p) {
  const char *t = s.text;
  while (t[p]) {
    if (t[p] == '\\') {
      if (!t[p + 1]) return true; // continues on the next line
      p += 2;
    } else if (t[p++] == s.quote) {
      s.quote = 0;
      return true;
    }
  }
  return indent_problem(s, "Unterminated string in line %d\n");
}

// A comment opens: first on its line, it takes the indentation of the code around it;
// the lines inside it will move as this one does.
bool open_comment(indenter &s) {
  if (!s.shifted && !shift_line(s, s.ind[s.top])) return false;
  s.comment_shift = s.new_indent - s.old_indent;
  return true;
}

// Reads the token at text[p] (not a blank): its kind, with p moved past it and `word` set
// for a word. A quote opens a string, which the caller skips.
void next_token(indenter &s, int &p, token_kind &k, std::string &word) {
  const char *t = s.text;
  word.clear();
  char c = t[p];
  if (c == '"') {
    s.quote = '"';
    p++;
    k = TOKEN;
  } else if (c == '\'') {
    if (is_word_char(t[p + 1]) && t[p + 2] != '\'' && t[p + 2]) {
      p++;
      while (is_word_char(t[p])) p++;
    } else if (t[p + 1] == '(' && t[p + 2] == '{') {
      p++;
    } else {
      s.quote = '\'';
      p++;
    }
    k = TOKEN;
  } else if (c == '{') {
    p++;
    k = LBRACKET;
  } else if (c == '}' || c == ']') {
    bool pair = t[p + 1] == ')';
    p += pair ? 2 : 1;
    k = pair || c == ']' ? RHOOK : RBRACKET;
  } else if (c == '(') {
    if (t[p + 1] == '{' || t[p + 1] == '[') {
      p += 2;
      k = LHOOK2;
    } else {
      p++;
      k = s.after_keyword ? LOPERATOR : LHOOK;
    }
  } else if (c == '[') {
    p++;
    k = LHOOK;
  } else if (c == ')') {
    p++;
    k = RHOOK;
  } else if (c == ';') {
    p++;
    k = SEMICOLON;
  } else if (is_word_start(c)) {
    int from = p;
    while (is_word_char(t[p])) p++;
    word.assign(t + from, static_cast<size_t>(p - from));
    k = word == "if" ? IF : word == "else" ? ELSE : word == "for" ? FOR : word == "while" ? WHILE
        : word == "do" ? DO : TOKEN;
  } else if (isdigit(static_cast<unsigned char>(c))) {
    while (is_word_char(t[p]) || t[p] == '.') p++;
    k = TOKEN;
  } else {
    p++;
    k = TOKEN;
  }
}

// Scans one line's tokens from text[p]; false when a problem was reported.
bool scan_line(indenter &s, int p) {
  const char *t = s.text;
  for (;;) {
    if (s.quote) {
      if (!skip_string(s, p)) return false;
      if (s.quote) return true;
      continue;
    }
    if (s.in_comment) {
      const char *close = strstr(t + p, "*/");
      if (!close) return true;
      p = static_cast<int>(close - t) + 2;
      s.in_comment = false;
      continue;
    }
    while (t[p] == ' ' || t[p] == '\t') p++;
    if (!t[p]) return true;
    if (t[p] == '/' && (t[p + 1] == '*' || t[p + 1] == '/')) {
      if (!open_comment(s)) return false;
      if (t[p + 1] == '/') return true;
      s.in_comment = true;
      p += 2;
      continue;
    }
    token_kind k;
    std::string word;
    next_token(s, p, k, word);
    if (!push_token(s, k, word)) return false;
  }
}

// Re-indents one line; false when a problem stops the command.
bool indent_line(indenter &s, ed_line *&l) {
  s.text = l->text;
  s.start = 0;
  s.shifted = false;
  int p = 0;
  if (s.quote) {
    // Inside a string: the line keeps its indentation.
    s.shifted = true;
    return scan_line(s, 0);
  }
  if (s.in_pp || (l->text[0] == '#' && l->text[1] != '\'')) {
    s.in_pp = l->len > 0 && l->text[l->len - 1] == '\\';
    return true;
  }
  while (l->text[p] == ' ' || l->text[p] == '\t') p++;
  s.start = p;
  s.old_indent = s.new_indent = column_at(l->text, p);
  bool ok = true;
  if (!l->text[p]) {
    s.shifted = true;
    s.new_indent = 0;
  } else {
    if (s.in_comment) ok = shift_line(s, s.old_indent + s.comment_shift);
    if (ok) ok = scan_line(s, p);
  }
  if (s.shifted) {
    // Tabs for each 8 columns, blanks for the rest (shift_line checked the length).
    std::string text(static_cast<size_t>(s.new_indent / 8), '\t');
    text.append(static_cast<size_t>(s.new_indent % 8), ' ');
    text.append(l->text + p);
    if (text != l->text) {
      ed_line *fresh = new_line(text.data(), static_cast<int>(text.size()));
      replace_line(s.e, l, fresh);
      l = fresh;
    }
  }
  return ok;
}

int indent_buffer(ed_buffer *e) {
  add_message("Indenting entire code...\n");
  e->changed = true;
  auto s = std::make_unique<indenter>();
  s->e = e;
  s->sw = e->shiftwidth;
  s->kind[0] = EOT;
  ed_line *l = e->head.next;
  bool ok = true;
  for (int n = 1; ok && l != &e->head; n++) {
    s->lineno = n;
    ok = indent_line(*s, l);
    l = l->next;
  }
  add_message(ok ? "Indentation complete.\n" : "Indentation halted.\n");
  return ED_OK;
}

// ---- Commands ----

int do_global(ed_buffer *e, bool matching);

// Runs the command at e->inptr (after its addresses).
int docmd(ed_buffer *e, bool glob) {
  char c = *e->inptr++;
  std::string path;
  int status;
  switch (c) {
  case '\n':
    if (glob) {
      if (!valid_range(e)) return ED_ERR;
      print_range(e, e->line1, e->line2, false);
      return ED_OK;
    }
    if (e->nlines == 0) e->line2 = e->curln + 1;
    if (e->line2 < 1 || e->line2 > e->lastln) return ED_ERR;
    print_range(e, e->line2, e->line2, false);
    return ED_OK;
  case '=':
    if (!at_end(e)) return ED_ERR;
    add_message("%d\n", e->line2);
    return ED_OK;
  case 'a':
  case 'A':
  case 'i':
  case 'c':
    if (glob || !at_end(e)) return ED_ERR;
    if (c == 'c') {
      if (!valid_range(e)) return ED_ERR;
      delete_lines(e, e->line1, e->line2);
      e->changed = true;
      set_curln(e, e->line1 - 1);
    } else {
      set_curln(e, c == 'i' && e->line2 > 0 ? e->line2 - 1 : e->line2);
    }
    start_input(e, ((e->flags & ED_AUTOINDENT) != 0) != (c == 'A'));
    return ED_OK;
  case 'd':
    if (!at_end(e) || !valid_range(e)) return ED_ERR;
    delete_lines(e, e->line1, e->line2);
    e->changed = true;
    if ((e->flags & ED_DPRINT) && e->curln > 0) print_line(e, e->curptr, e->curln, false);
    return ED_OK;
  case 'e':
  case 'E':
    if (e->nlines > 0 || e->restricted) return ED_ERR;
    if (c == 'e' && e->changed) return ED_CHANGED;
    if ((status = get_filename(e, false, path)) != ED_OK) return status;
    clear_buffer(e);
    set_fname(e, path);
    status = read_file_into(e, 0, path.c_str());
    e->changed = false;
    return status;
  case 'f':
    if (e->nlines > 0 || e->restricted) return ED_ERR;
    if (at_end(e)) {
      add_message("%s\n", e->fname);
      return ED_OK;
    }
    if ((status = get_filename(e, false, path)) != ED_OK) return status;
    set_fname(e, path);
    return ED_OK;
  case 'g':
  case 'v':
    return glob ? ED_ERR : do_global(e, c == 'g');
  case 'h':
    return help(e);
  case 'I':
    if (e->nlines > 0 || !at_end(e)) return ED_ERR;
    return indent_buffer(e);
  case 'j':
    if (!at_end(e)) return ED_ERR;
    return join_lines(e);
  case 'k': {
    skip_blanks(e);
    char letter = *e->inptr++;
    if (letter < 'a' || letter > 'z' || !at_end(e)) return ED_ERR;
    e->marks[letter - 'a'] = e->line2;
    return ED_OK;
  }
  case 'l':
  case 'p':
    if (!at_end(e) || !valid_range(e)) return ED_ERR;
    print_range(e, e->line1, e->line2, c == 'l');
    return ED_OK;
  case 'm':
  case 't':
    if ((status = get_target(e)) < 0) return status;
    return c == 'm' ? move_lines(e, status) : copy_lines(e, status);
  case 'n':
    if (!at_end(e)) return ED_ERR;
    e->flags ^= ED_NUMBER;
    e->verbose = (e->flags & ED_NUMBER) != 0;
    add_message("number %s, list %s\n", (e->flags & ED_NUMBER) ? "on" : "off", (e->flags & ED_LIST) ? "on" : "off");
    return ED_OK;
  case 'q':
  case 'Q':
    if (glob || !at_end(e)) return ED_ERR;
    if (c == 'q' && e->changed) return ED_CHANGED;
    end_session(e);
    return ED_QUIT;
  case 'r':
    if (e->restricted) return ED_ERR;
    if ((status = get_filename(e, false, path)) != ED_OK) return status;
    if (e->nlines == 0) e->line2 = e->lastln;
    {
      int before = e->lastln;
      status = read_file_into(e, e->line2, path.c_str());
      if (e->lastln != before) e->changed = true;
    }
    return status;
  case 's':
    if (e->inptr[0] == 'e' && e->inptr[1] == 't' && (e->inptr[2] == ' ' || e->inptr[2] == '\t' || e->inptr[2] == '\n')) {
      e->inptr += 2;
      return set_command(e);
    }
    return substitute(e);
  case 'w':
  case 'W':
    if (e->restricted) return ED_ERR;
    if ((status = get_filename(e, true, path)) != ED_OK) return status;
    if (e->nlines == 0) e->line1 = 1, e->line2 = e->lastln;
    if (e->line1 < 1 && e->lastln > 0) return ED_ERR;
    if (e->line1 < 1) e->line1 = 1;
    status = write_file_from(e, e->line1, e->line2, path.c_str(), c == 'W');
    if (status == ED_OK) {
      std::string current = e->fname[0] ? e->fname + 1 : "";
      if (!e->fname[0]) set_fname(e, path);
      if (c == 'w' && e->line1 == 1 && e->line2 == e->lastln && (current.empty() || current == path))
        e->changed = false;
    }
    return status;
  case 'x':
    if (glob || e->nlines > 0 || !at_end(e)) return ED_ERR;
    if ((status = get_filename(e, true, path)) != ED_OK) return status;
    status = write_file_from(e, 1, e->lastln, path.c_str(), false);
    if (status != ED_OK) return status;
    end_session(e);
    return ED_QUIT;
  case 'z':
  case 'Z':
    return print_window(e, c == 'z' ? 21 : 41);
  default:
    return ED_UNRECOGNIZED;
  }
}

int do_global(ed_buffer *e, bool matching) {
  char delim = *e->inptr;
  if (delim == '\n' || delim == ' ' || delim == '\t') return ED_ERR;
  e->inptr++;
  regexp *prog = use_pattern(e, read_pattern(e, delim));
  if (!prog) return ED_ERR;
  if (e->nlines == 0) e->line1 = 1, e->line2 = e->lastln;
  if (e->line1 < 1) e->line1 = 1;
  if (e->line1 > e->line2) return e->lastln == 0 ? ED_OK : ED_ERR;
  std::string command = e->inptr;
  for (ed_line *p = e->head.next; p != &e->head; p = p->next) p->global = false;
  ed_line *p = getptr(e, e->line1);
  for (int n = e->line1; n <= e->line2; n++, p = p->next) {
    p->global = line_matches(prog, p) == matching;
    if (prog->error) return ED_ERR;
  }
  struct global_guard {
    ed_buffer *e;
    ~global_guard() { e->in_global = false; }
  } guard{e};
  e->in_global = true;
  e->scan = &e->head;
  e->scan_num = 0;
  for (;;) {
    ed_line *l = e->scan->next;
    int n = e->scan_num + 1;
    while (l != &e->head && !l->global) l = l->next, n++;
    if (l == &e->head) return ED_OK;
    l->global = false;
    e->scan = l;
    e->scan_num = n;
    e->curln = n;
    e->curptr = l;
    e->inptr = command.c_str();
    int status = getlst(e);
    if (status == ED_OK) status = docmd(e, true);
    if (status != ED_OK) return status;
    if (e->dead) return ED_QUIET;
  }
}

void report(int status) {
  switch (status) {
  case ED_ERR: add_message("Failed command.\n"); break;
  case ED_UNRECOGNIZED: add_message("Unrecognized command.\n"); break;
  case ED_CHANGED: add_message("File has been changed.\n"); break;
  case ED_SET_FAILED: add_message("`set' command failed.\n"); break;
  case ED_SUB_FAILED: add_message("string substitution failed.\n"); break;
  default: break;
  }
}

ed_buffer *session_of(object *ob) {
  return ob && ob->interactive ? ob->interactive->ed_buffer : nullptr;
}

} // namespace

// ---- Entry points ----

void ed_start(const char *file, const char *write_fn, const char *exit_fn, int restricted, object *ob) {
  // A connection being closed counts as gone: its session could never be saved.
  if (!command_giver || !command_giver->interactive || command_giver->interactive->closing)
    error("Tried to start an ed session on a non-interative user.\n");
  interactive *ip = command_giver->interactive;
  if (ip->ed_buffer) error("Tried to start an ed session, when already active.\n");
  auto *e = new ed_buffer{};
  e->ip = ip;
  e->head.next = e->head.prev = &e->head;
  e->curptr = e->scan = &e->head;
  e->flags = ED_EIGHTBIT;
  e->shiftwidth = 4;
  e->restricted = restricted || !(command_giver->flags & O_IS_WIZARD);
  if (ob) {
    for (auto [from, to] : {std::pair{exit_fn, &e->exit_fn}, std::pair{write_fn, &e->write_fn}}) {
      if (!from) continue;
      *to = make_shared_string(from);
      add_ref(ob, "ed");
      e->exit_ob = ob;
    }
  }
  ip->ed_buffer = e;
  ip->prompt = ":";
  busy_guard busy(e);
  push_object(command_giver);
  svalue *setup = apply_master_ob("retrieve_ed_setup", 1);
  if (e->dead) return;
  if (setup && setup->type == T_NUMBER && setup->u.number) {
    e->flags = setup->u.number & ED_ALL_SETTINGS;
    e->shiftwidth = setup->u.number & ED_SHIFT_MASK;
    if (e->shiftwidth > 9) e->shiftwidth = 9;
  }
  const char *checked = nullptr;
  if (file && strlen(file) > static_cast<size_t>(MAX_FNAME)) {
    add_message("Bad file name.\n");
  } else if (file) {
    checked = check_valid_path(file, command_giver, "ed_start", 0);
    if (e->dead) return;
    if (!checked || !*checked) add_message("No file.\n");
  } else {
    add_message("No file.\n");
  }
  if (checked && *checked) {
    std::string path = checked;
    set_fname(e, path);
    if (read_file_into(e, 0, path.c_str()) == ED_OK && e->lastln > 0) set_curln(e, 1);
  }
}

void ed_cmd(const char *line) {
  ed_buffer *e = session_of(command_giver);
  if (!e) return;
  busy_guard busy(e);
  if (e->help_pause) {
    e->help_pause = false;
    help_rest(e);
    return;
  }
  if (e->appending) {
    input_line(e, line);
    return;
  }
  char buf[ED_MAXLINE + 2];
  size_t len = strnlen(line, ED_MAXLINE);
  memcpy(buf, line, len);
  buf[len] = '\n';
  buf[len + 1] = '\0';
  e->inptr = buf;
  int status = getlst(e);
  if (status == ED_OK) status = docmd(e, false);
  if (!e->dead) report(status);
}

void save_ed_buffer() {
  ed_buffer *e = session_of(command_giver);
  if (!e) return;
  busy_guard busy(e);
  error_recovery_point point;
  try {
    push_string(e->fname, STRING_MALLOC);
    svalue *ret = apply_master_ob("get_save_file_name", 1);
    if (!e->dead && ret && ret->type == T_STRING) {
      std::string target = ret->u.string;
      const char *checked = check_valid_path(target.c_str(), command_giver, "ed_start", 1);
      if (!e->dead && checked && *checked) {
        int fd = open_regular(checked, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd >= 0) {
          unsigned long bytes = 0;
          write_lines(e, fd, 1, e->lastln, bytes);
          close(fd);
        }
      }
    }
  } catch (const vesk_error &) {
    point.recover();
  }
  if (!e->dead) end_session(e);
}

void f_ed(int num_arg, int instruction) {
  svalue *arg = sp - num_arg + 1;
  if (num_arg == 0) {
    if (!command_giver || !command_giver->interactive) {
      push_number(0);
      return;
    }
    ed_start(nullptr, nullptr, nullptr, 0, nullptr);
    push_number(1);
    return;
  }
  const char *write_fn = nullptr, *exit_fn = nullptr;
  int restricted = 0;
  if (num_arg == 2) {
    exit_fn = arg[1].u.string;
  } else if (num_arg == 3) {
    if (arg[2].type == T_NUMBER) {
      exit_fn = arg[1].u.string;
      restricted = arg[2].u.number;
    } else if (arg[2].type == T_STRING) {
      write_fn = arg[1].u.string;
      exit_fn = arg[2].u.string;
    } else {
      bad_argument(&arg[2], T_NUMBER | T_STRING, 3, instruction);
    }
  } else if (num_arg == 4) {
    if (arg[2].type != T_STRING) bad_argument(&arg[2], T_STRING, 3, instruction);
    if (arg[3].type != T_NUMBER) bad_argument(&arg[3], T_NUMBER, 4, instruction);
    write_fn = arg[1].u.string;
    exit_fn = arg[2].u.string;
    restricted = arg[3].u.number;
  }
  object *ob = (write_fn || exit_fn) && is_live(current_object) ? current_object : nullptr;
  ed_start(arg[0].type == T_STRING ? arg[0].u.string : nullptr, write_fn, exit_fn, restricted, ob);
  pop_n_elems(num_arg);
  push_number(1);
}
