// Domain and author statistics.
//
// The statistics files lie where world programs may write, so they are read as untrusted
// text: one entry per line, "name moves heart_beats", lines bounded in length, anything
// that does not parse skipped. Names are written with escapes (a backslash and three
// octal digits for blanks and control characters, "\\" for a backslash, "\-" for the
// empty name), so an author name with blanks or line ends cannot break a line; a plain
// name is written as it is. A file is written beside its old copy and renamed over it,
// so a failed write leaves the old one whole.
#include "core/config.h"
#include "world/mudlib_stats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/main.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/calls.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "values/mapping.h"
#include "values/stralloc.h"
#include "world/master.h"
#include "world/object.h"

statgroup *domains;
statgroup *authors;
statgroup *root_author;
statgroup *backbone_domain;

namespace {

constexpr time_t DECAY_INTERVAL = 60 * 60;
bool decay_scheduled;
time_t next_decay;

constexpr const char *DOMAIN_STATS_FILE = "domain_stats";
constexpr const char *AUTHOR_STATS_FILE = "author_stats";

// Counters wrap like the language's integers instead of overflowing.
void add_to(int32_t &counter, int amount) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(amount));
}

// The entry of that name, or null. Entry names are shared strings, so a name without a
// shared string has no entry and equal names are equal pointers.
statgroup *lookup_entry(statgroup *list, const char *name) {
  const char *shared = findstring(name);
  if (!shared) return nullptr;
  for (statgroup *e = list; e; e = e->next)
    if (e->name == shared) return e;
  return nullptr;
}

statgroup *add_stat_entry(statgroup **list, const char *name) {
  if (statgroup *e = lookup_entry(*list, name)) return e;
  // The hook goes in with the first entry: no container can carry an owner before it.
  add_array_size_hook = add_array_size;
  auto *e = static_cast<statgroup *>(xalloc(sizeof(statgroup)));
  e->name = make_shared_string(name);
  e->length = static_cast<int>(strlen(e->name));
  e->next = *list;
  e->moves = e->heart_beats = e->size_array = e->errors = e->objects = 0;
  *list = e;
  return e;
}

bool names_equal(const statgroup *e, const char *name) {
  size_t length = strlen(name);
  return static_cast<size_t>(e->length) == length && memcmp(e->name, name, length) == 0;
}

void add_both(statgroup *const *owners, int amount, int32_t statgroup::*counter) {
  if (owners[STAT_DOMAIN]) add_to(owners[STAT_DOMAIN]->*counter, amount);
  if (owners[STAT_AUTHOR]) add_to(owners[STAT_AUTHOR]->*counter, amount);
}

void free_entries(statgroup **list) {
  while (statgroup *e = *list) {
    *list = e->next;
    free_string(e->name);
    xfree(e);
  }
}

// ---- Reports ----

// Stores a number under a constant key; false when the mapping is full.
bool put_number(mapping *m, const char *key, int32_t n) {
  svalue k = {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(key)}};
  svalue *slot = find_for_insert(m, &k, 0);
  if (!slot) return false;
  *slot = {T_NUMBER, 0, {.number = n}};
  return true;
}

// The statistics of one entry, or null (nothing held) when the mapping size limit is
// too small for them.
mapping *stats_mapping(const statgroup *e) {
  mapping *m = allocate_mapping(5);
  if (put_number(m, "moves", e->moves) && put_number(m, "errors", e->errors) &&
      put_number(m, "heart_beats", e->heart_beats) && put_number(m, "array_size", e->size_array) &&
      put_number(m, "objects", e->objects))
    return m;
  free_mapping(m);
  return nullptr;
}

mapping *get_stats(statgroup *list, const char *name) {
  if (name) {
    statgroup *e = lookup_entry(list, name);
    if (!e) return nullptr;
    mapping *m = stats_mapping(e);
    if (!m) mapping_too_large();
    return m;
  }
  int count = 0;
  for (statgroup *e = list; e; e = e->next) count++;
  mapping *all = allocate_mapping(count);
  for (statgroup *e = list; e; e = e->next) {
    svalue key = {T_STRING, STRING_SHARED, {.string = e->name}};
    svalue *slot = find_for_insert(all, &key, 0);
    mapping *one = slot ? stats_mapping(e) : nullptr;
    if (!one) {
      free_mapping(all);
      mapping_too_large();
    }
    *slot = {T_MAPPING, 0, {.map = one}};
  }
  return all;
}

// ---- The statistics files ----

// Closes the file however the function holding it is left.
struct file_guard {
  FILE *f;
  explicit file_guard(FILE *file) : f(file) {}
  file_guard(const file_guard &) = delete;
  file_guard &operator=(const file_guard &) = delete;
  ~file_guard() {
    if (f) fclose(f);
  }
  // Closes now; false when the close (the final flush) failed.
  bool close() {
    FILE *file = f;
    f = nullptr;
    return fclose(file) == 0;
  }
};

bool needs_escape(unsigned char c) { return c <= ' ' || c == 0x7f || c == '\\'; }

void write_name(FILE *f, const char *name) {
  if (!*name) {
    fputs("\\-", f);
    return;
  }
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    if (*p == '\\')
      fputs("\\\\", f);
    else if (needs_escape(*p))
      fprintf(f, "\\%03o", *p);
    else
      fputc(*p, f);
  }
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Undoes write_name; false for a malformed token.
bool decode_name(const std::string &token, std::string &name) {
  name.clear();
  if (token == "\\-") return true;
  for (size_t i = 0; i < token.size(); i++) {
    char c = token[i];
    if (c != '\\') {
      name += c;
      continue;
    }
    if (i + 1 < token.size() && token[i + 1] == '\\') {
      name += '\\';
      i++;
      continue;
    }
    if (i + 3 >= token.size()) return false;
    if (!is_octal(token[i + 1]) || !is_octal(token[i + 2]) || !is_octal(token[i + 3])) return false;
    int code = (token[i + 1] - '0') * 64 + (token[i + 2] - '0') * 8 + (token[i + 3] - '0');
    if (code == 0 || code > 255) return false;
    name += static_cast<char>(code);
    i += 3;
  }
  return true;
}

// A decimal number in the range of the language's integers.
bool parse_number(const std::string &token, int32_t &out) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
  if (i == token.size() || token.size() - i > 10) return false;
  int64_t value = 0;
  for (; i < token.size(); i++) {
    if (token[i] < '0' || token[i] > '9') return false;
    value = value * 10 + (token[i] - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One line: exactly a name and two numbers.
bool parse_stat_line(const std::string &line, std::string &name, int32_t &moves,
                     int32_t &heart_beats) {
  std::string tokens[3];
  int n = 0;
  for (size_t i = 0; i < line.size();) {
    if (is_blank(line[i])) {
      i++;
      continue;
    }
    if (n == 3) return false;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i])) i++;
    tokens[n++] = line.substr(start, i - start);
  }
  return n == 3 && decode_name(tokens[0], name) && parse_number(tokens[1], moves) &&
         parse_number(tokens[2], heart_beats);
}

// Reads one line (without its newline) of at most `limit` bytes; a longer line is read
// to its end and reported through `too_long`. False at the end of the file.
bool read_line(FILE *f, std::string &line, size_t limit, bool &too_long) {
  line.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < limit)
      line += static_cast<char>(c);
    else
      too_long = true;
  }
  return any;
}

bool line_is_empty(const std::string &line) {
  for (char c : line)
    if (!is_blank(c)) return false;
  return true;
}

void restore_stat_file(const std::string &path, const char *file_name, statgroup **list) {
  file_guard in(fopen(path.c_str(), "r"));
  if (!in.f) {
    fprintf(stderr, "*Warning: unable to open stat file %s for reading.\n", file_name);
    return;
  }
  // Room for the longest name the driver can hold, every byte escaped.
  size_t limit = 4 * static_cast<size_t>(max_string_length > 0 ? max_string_length : 1) + 64;
  std::string line, name;
  bool too_long;
  int bad = 0;
  while (read_line(in.f, line, limit, too_long)) {
    if (!too_long && line_is_empty(line)) continue;
    int32_t moves, heart_beats;
    if (too_long || line.find('\0') != std::string::npos ||
        !parse_stat_line(line, name, moves, heart_beats)) {
      bad++;
      continue;
    }
    statgroup *e = add_stat_entry(list, name.c_str());
    e->moves = moves;
    e->heart_beats = heart_beats;
  }
  if (bad) fprintf(stderr, "*Warning: skipped %d bad lines in stat file %s.\n", bad, file_name);
}

void save_stat_file(const std::string &path, const char *file_name, const statgroup *list) {
  std::string temporary = path + ".new";
  file_guard out(fopen(temporary.c_str(), "w"));
  if (!out.f) {
    fprintf(stderr, "*Error: unable to open stat file %s for writing.\n", file_name);
    return;
  }
  for (const statgroup *e = list; e; e = e->next) {
    write_name(out.f, e->name);
    fprintf(out.f, " %d %d\n", e->moves, e->heart_beats);
  }
  bool written = !ferror(out.f);
  if (!out.close() || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "*Error: unable to write stat file %s: %s\n", file_name, strerror(errno));
    remove(temporary.c_str());
  }
}

std::string stat_path(const char *dir, const char *file) {
  return std::string(dir) + "/" + file;
}

// The configured log directory as a path inside the mudlib: leading "/" dropped.
std::string log_directory() {
  const char *dir = get_config_str(CFG_LOG_DIR);
  while (*dir == '/') dir++;
  return *dir ? dir : ".";
}

} // namespace

// ---- Owners of objects ----

statgroup *domain_for_answer(const svalue *answer) {
  if (!answer) error("No function 'domain_file' in master ob!\n");
  statgroup *own = current_object ? current_object->stats[STAT_DOMAIN] : nullptr;
  if (answer->type != T_STRING) return own; // 0 and any other result alike
  const char *name = answer->u.string;
  if ((own && names_equal(own, name)) || (backbone_domain && names_equal(backbone_domain, name)))
    return own;
  return add_stat_entry(&domains, name);
}

statgroup *author_for_answer(const svalue *answer) {
  if (!answer || answer->type != T_STRING) return nullptr;
  return add_stat_entry(&authors, answer->u.string);
}

void init_stats_for_object(object *ob) {
  // Before the master exists (at start-up), or for objects made while no object with a
  // user id runs, there is nobody to charge.
  if (!current_object || !current_object->uid || (!master_ob && !is_loading_master())) {
    ob->stats[STAT_DOMAIN] = add_stat_entry(&domains, "NONAME");
  } else {
    // While the master itself loads, the object being loaded is the master to ask.
    object *master = master_ob;
    if (!master_ob || (master_ob->flags & O_DESTRUCTED)) {
      if (is_loading_master()) {
        master = ob;
      } else {
        assert_master_ob_loaded("[internal] init_domain_for_ob()");
        master = master_ob;
      }
    }
    push_string(ob->name, STRING_MALLOC);
    ob->stats[STAT_DOMAIN] = domain_for_answer(apply("domain_file", master, 1));
  }
  if (!master_ob) {
    ob->stats[STAT_AUTHOR] = root_author;
  } else {
    push_string(ob->name, STRING_MALLOC);
    ob->stats[STAT_AUTHOR] = author_for_answer(apply_master_ob("author_file", 1));
  }
  add_objects(ob->stats, 1);
}

void remove_stats_for_object(object *ob) { add_objects(ob->stats, -1); }

void add_moves(statgroup *const *owners, int amount) { add_both(owners, amount, &statgroup::moves); }
void add_heart_beats(statgroup *const *owners, int amount) {
  add_both(owners, amount, &statgroup::heart_beats);
}
void add_array_size(statgroup *const *owners, int amount) {
  add_both(owners, amount, &statgroup::size_array);
}
void add_errors(statgroup *const *owners, int amount) { add_both(owners, amount, &statgroup::errors); }
void add_objects(statgroup *const *owners, int amount) {
  add_both(owners, amount, &statgroup::objects);
}

void assign_stats(statgroup **owners, const object *ob) {
  owners[STAT_DOMAIN] = ob->stats[STAT_DOMAIN];
  owners[STAT_AUTHOR] = ob->stats[STAT_AUTHOR];
}

void null_stats(statgroup **owners) { owners[STAT_DOMAIN] = owners[STAT_AUTHOR] = nullptr; }

void add_errors_to_named(const char *domain, const char *author, int amount) {
  statgroup *owners[2] = {domain ? lookup_entry(domains, domain) : nullptr,
                          author ? lookup_entry(authors, author) : nullptr};
  add_errors(owners, amount);
}

void add_errors_for_file(const char *file, int amount) {
  if (!master_ob) return;
  // Each answer lives only until the next apply: look its entry up at once. The caller
  // is reporting a failed compilation; an error in the master's answer must not take
  // the place of that report.
  statgroup *owners[2] = {};
  push_string(file, STRING_MALLOC);
  const svalue *answer = safe_apply_master_ob("domain_file", 1);
  if (answer && answer->type == T_STRING) owners[STAT_DOMAIN] = lookup_entry(domains, answer->u.string);
  push_string(file, STRING_MALLOC);
  answer = safe_apply_master_ob("author_file", 1);
  if (answer && answer->type == T_STRING) owners[STAT_AUTHOR] = lookup_entry(authors, answer->u.string);
  add_errors(owners, amount);
}

void set_author(const char *name) {
  object *ob = current_object;
  // A destructed object has been counted out of its owners already.
  if (!ob || (ob->flags & O_DESTRUCTED)) return;
  statgroup *&author = ob->stats[STAT_AUTHOR];
  // The old author gives up the object in both cases, so that the object counts stay
  // true when it is later destructed.
  if (author) add_to(author->objects, -1);
  author = master_ob ? add_stat_entry(&authors, name) : nullptr;
  if (author) add_to(author->objects, 1);
}

void set_root_author(const char *name) { root_author = add_stat_entry(&authors, name); }
void set_backbone_domain(const char *name) { backbone_domain = add_stat_entry(&domains, name); }

// ---- Decay ----

void mudlib_stats_decay() {
  if (!decay_scheduled) {
    decay_scheduled = true;
    next_decay = current_time + DECAY_INTERVAL;
    return;
  }
  if (current_time < next_decay) return;
  next_decay = current_time + DECAY_INTERVAL;
  for (statgroup *list : {domains, authors})
    for (statgroup *e = list; e; e = e->next) {
      e->moves = static_cast<int32_t>(static_cast<int64_t>(e->moves) * 99 / 100);
      e->heart_beats = static_cast<int32_t>(static_cast<int64_t>(e->heart_beats) * 9 / 10);
    }
}

// ---- Files ----

void save_stat_files_in(const char *dir) {
  save_stat_file(stat_path(dir, DOMAIN_STATS_FILE), DOMAIN_STATS_FILE, domains);
  save_stat_file(stat_path(dir, AUTHOR_STATS_FILE), AUTHOR_STATS_FILE, authors);
}

void restore_stat_files_from(const char *dir) {
  restore_stat_file(stat_path(dir, DOMAIN_STATS_FILE), DOMAIN_STATS_FILE, &domains);
  restore_stat_file(stat_path(dir, AUTHOR_STATS_FILE), AUTHOR_STATS_FILE, &authors);
}

void save_stat_files() { save_stat_files_in(log_directory().c_str()); }
void restore_stat_files() { restore_stat_files_from(log_directory().c_str()); }

// ---- Reports ----

mapping *get_domain_stats(const char *name) { return get_stats(domains, name); }
mapping *get_author_stats(const char *name) { return get_stats(authors, name); }

void clear_mudlib_stats() {
  free_entries(&domains);
  free_entries(&authors);
  root_author = backbone_domain = nullptr;
  decay_scheduled = false;
  next_decay = 0;
}

// ---- Efuns. The dispatcher has checked the type of the first argument. ----

static void push_stats(int num_arg, mapping *(*get)(const char *)) {
  mapping *m = get(num_arg ? sp->u.string : nullptr);
  pop_n_elems(num_arg);
  if (!m) {
    push_number(0);
    return;
  }
  push_mapping(m);
  free_mapping(m); // the stack holds the only reference now
}

void f_domain_stats(int num_arg, int) { push_stats(num_arg, get_domain_stats); }
void f_author_stats(int num_arg, int) { push_stats(num_arg, get_author_stats); }

void f_set_author(int, int) {
  set_author(sp->u.string);
  pop_stack();
  push_number(0);
}
