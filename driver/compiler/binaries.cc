// The compiled-program cache.
//
// A cache file, <save binaries directory>/<program name with its "c" turned into "b">,
// holds in the host's byte order, unaligned (a text is a 16-bit length and its bytes):
//
//   magic "MUDB" (4), driver identity (4), configuration identity (4)
//   include list length (2), include list (paths, each followed by a NUL)
//   name (text)
//   block size (4), program block (the record and its tables as this build lays them
//       out, with offsets from the block's start in place of the pointers into it, and
//       the pointers to names, strings and inherited programs zeroed)
//   inherited program names, strings, variable names, function names (texts, in order)
//   line-number table length (2), line-number table (element count first)
//   string switch list length (2), string switch list (16-bit code offsets)
//   instruction map length (2), instruction map (a bit for each byte of code, set where
//       an instruction starts; the low bit of the first byte is offset 0)
//   checksum (8): image_checksum of every byte before it
//
// The include list holds every file the compilation included, and the simul_efun and
// master files: what they define decides what a compiled call does. A case table of a
// string switch keys its entries by string table index in memory already, so only its
// order (by the strings' addresses) is made again when a program is loaded.
//
// A file is believed only as far as it checks out: its checksum, then every count,
// offset and index it holds (tables inside the block, indices inside the tables, every
// instruction inside the code, every jump to an instruction), and the inherited programs
// laid out as its copies of their tables say. Whatever does not check out is a reason to
// compile the source, never an error.
#include "compiler/binaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/compiler.h"
#include "compiler/compiler_shared.h"
#include "compiler/functab_tree.h"
#include "compiler/instrs.h"
#include "compiler/program.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/host_io.h"
#include "core/main.h"
#include "core/malloc.h"
#include "core/rc.h"
#include "interpreter/simul_efun.h"
#include "text/file.h"
#include "values/hash.h"
#include "values/stralloc.h"
#include "values/svalue.h"
#include "world/master.h"
#include "world/object.h"

char *driver_name;

namespace {

constexpr char MAGIC[4] = {'M', 'U', 'D', 'B'};
constexpr size_t HEADER_SIZE = 12; // the magic and the two identities
constexpr size_t CHECKSUM_SIZE = 8;
constexpr size_t MAX_ITEM = 0xffff;        // texts and the lists with a 16-bit length
constexpr size_t MAX_FILE_SIZE = 64 << 20; // far beyond any program's file

uint32_t driver_identity, config_identity;

// The cache directory as configured less one leading "/" (so inside the mudlib unless it
// had two); empty when there is none.
std::string binaries_dir;

// The checksum of a cache image: four chains of bijections, each over every fourth 8-byte
// word (the last one padded with zeros), joined by more bijections with the length mixed
// in at the end. Two images that differ in one word (any number of bits in it) always
// differ in their checksums, since each step is a bijection of its chain's state; other
// damage goes unseen with a chance of 2^-64. The four chains run side by side, at several
// bytes a cycle.
uint64_t image_checksum(const unsigned char *data, size_t size) {
  constexpr uint64_t K = 0x9E3779B97F4A7C15u; // odd: multiplying by it is a bijection
  auto mix = [](uint64_t h) {
    h *= K;
    return h ^ (h >> 29);
  };
  uint64_t lane[4] = {0, 1, 2, 3};
  size_t at = 0;
  for (; at + 32 <= size; at += 32)
    for (int i = 0; i < 4; i++) {
      uint64_t word;
      memcpy(&word, data + at + 8 * i, 8);
      lane[i] = mix(lane[i] ^ word);
    }
  for (int i = 0; at < size; at += 8, i++) {
    uint64_t word = 0;
    memcpy(&word, data + at, std::min<size_t>(8, size - at));
    lane[i] = mix(lane[i] ^ word);
  }
  uint64_t h = lane[0];
  for (int i = 1; i < 4; i++) h = mix(h ^ lane[i]);
  return mix(h ^ size);
}

// ---- Paths ----

// The components of a path, without empty and "." ones.
std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

// Whether one of the two paths lies inside the other or they are the same.
bool nested(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin());
}

// `path` with its longest existing leading part resolved (symbolic links followed) and
// the rest appended as written.
std::string resolved(std::string path) {
  std::string rest;
  for (;;) {
    if (char *real = realpath(path.empty() ? "." : path.c_str(), nullptr)) {
      std::string out = real;
      free(real); // realpath allocates with malloc
      return rest.empty() ? out : out + "/" + rest;
    }
    size_t slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    rest = rest.empty() ? last : last + "/" + rest;
    path.erase(slash == std::string::npos ? 0 : slash);
  }
}

// std/room.c is cached as <dir>/std/room.b.
std::string cache_file_name(const std::string &name) {
  std::string file = binaries_dir + "/" + name;
  file.back() = 'b';
  return file;
}

// The source file of a program file name as the master and simul_efun settings give it.
std::string source_file(const char *setting) {
  if (!setting) return "";
  while (*setting == '/') setting++;
  std::string file = setting;
  if (file.size() < 2 || file.compare(file.size() - 2, 2, ".c") != 0) file += ".c";
  return file;
}

bool newer(const timespec &a, const timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether `file` exists and was not changed after `written`.
bool unchanged_since(const char *file, const timespec &written) {
  struct stat st;
  return stat(file, &st) == 0 && !newer(st.st_mtim, written);
}

// ---- The run identity ----

// The modification time of the running executable. /proc/self/exe names it whatever
// name or PATH search started it; the first command-line word, alone or inside the
// "binary directory", is the way on hosts without it.
time_t executable_time(const char *word) {
  struct stat st;
  std::string found;
  if (stat("/proc/self/exe", &st) == 0) {
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    found = n > 0 ? std::string(link, static_cast<size_t>(n)) : "/proc/self/exe";
  } else {
    for (std::string candidate : {std::string(word), std::string(get_config_str(CFG_BIN_DIR)) + "/" + word})
      if (found.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = candidate;
  }
  if (found.empty()) {
    fprintf(stderr, "Can't stat <%s>, ignoring old binaries.\n", word);
    fprintf(stderr, "Try invoking the driver using the full pathname.\n");
    return current_time;
  }
  xfree(driver_name);
  driver_name = string_copy(found.c_str());
  return st.st_mtime;
}

// 16 bits from the -D and -m arguments, in command-line order.
uint32_t flags_hash(int argc, char **argv) {
  uint32_t value = 0;
  for (int i = 1; i < argc; i++)
    if (argv[i][0] == '-' && (argv[i][1] == 'D' || argv[i][1] == 'm'))
      value = (static_cast<uint32_t>(whashstr(argv[i] + 2, 32)) ^ (value * 2)) & 0xffff;
  return value;
}

// ---- Writing ----

void put_bytes(std::string &out, const void *data, size_t size) {
  out.append(static_cast<const char *>(data), size);
}

template <typename T> void put(std::string &out, T value) { put_bytes(out, &value, sizeof value); }

// False when the text is too long for its 16-bit length (nothing is written then).
bool put_text(std::string &out, const char *text) {
  size_t n = strlen(text);
  if (n > MAX_ITEM) return false;
  put(out, static_cast<uint16_t>(n));
  put_bytes(out, text, n);
  return true;
}

// The program block of `p` in its file form, appended to `out`.
void put_block(std::string &out, const program *p) {
  size_t at = out.size();
  program *live = const_cast<program *>(p); // moved out and back at once
  locate_out(live);
  put_bytes(out, p, p->total_size);
  locate_in(live);
  // What only means something in this run is zeroed: no heap address goes to a file.
  char *block = &out[at];
  auto zero = [&](const void *field, size_t size) {
    memset(block + (static_cast<const char *>(field) - reinterpret_cast<const char *>(p)), 0, size);
  };
  zero(&p->name, sizeof p->name);
  zero(&p->ref, sizeof p->ref);
  zero(&p->id_number, sizeof p->id_number);
  zero(&p->line_numbers, sizeof p->line_numbers);
  zero(&p->decoded, sizeof p->decoded);
  zero(&p->stack_needs, sizeof p->stack_needs);
  for (int i = 0; i < p->num_functions; i++) zero(&p->functions[i].name, sizeof(char *));
  for (int i = 0; i < p->num_strings; i++) zero(&p->strings[i], sizeof(char *));
  for (int i = 0; i < p->num_variables; i++) zero(&p->variable_names[i].name, sizeof(char *));
  for (int i = 0; i < p->num_inherited; i++) zero(&p->inherit[i].prog, sizeof(program *));
}

// The image the last compilation with the pragma made, waiting for save_pending_binary.
struct pending_binary {
  uint32_t id = 0;       // id_number of its program; 0: nothing waits
  std::string name;      // the program's name with a leading "/", for the master
  std::string image;     // the whole file
  bool too_long = false; // a text did not fit its 16-bit length: not to be written
};
pending_binary pending;

// The files every program depends on beside its own includes.
void add_implicit_includes(std::string &list) {
  for (const std::string &file : {source_file(simul_efun_file_name), source_file(master_file_name)}) {
    struct stat st;
    if (!file.empty() && stat(file.c_str(), &st) == 0) list.append(file.c_str(), file.size() + 1);
  }
}

// ---- Reading ----

// Takes the items of a cache image in order; taking past the end marks it damaged.
struct reader {
  const unsigned char *at, *end;
  bool damaged = false;

  const unsigned char *take(size_t size) {
    if (damaged || static_cast<size_t>(end - at) < size) {
      damaged = true;
      return nullptr;
    }
    const unsigned char *p = at;
    at += size;
    return p;
  }
  template <typename T> T get() {
    T value{};
    if (const unsigned char *p = take(sizeof value)) memcpy(&value, p, sizeof value);
    return value;
  }
  // A text into `out`. (A NUL inside would only end it early.)
  bool text(std::string &out) {
    uint16_t size = get<uint16_t>();
    if (const unsigned char *p = take(size)) out.assign(reinterpret_cast<const char *>(p), size);
    return !damaged;
  }
  // A text as a reference to its shared string, or null when the file ends first.
  char *shared_text() {
    uint16_t size = get<uint16_t>();
    const unsigned char *p = take(size);
    return p ? make_shared_string(reinterpret_cast<const char *>(p), size) : nullptr;
  }
};

const char *const DAMAGED = "out of date (damaged file).\n";

// Announces how a load went (with -c) and gives its result.
int outcome(const char *message, int result) {
  if (comp_flag) fputs(message, stderr);
  return result;
}

uintptr_t offset_in(const program *p, const void *field) {
  return field ? static_cast<uintptr_t>(static_cast<const char *>(field) - reinterpret_cast<const char *>(p))
               : 0;
}

// A fresh block laid out for the stored record's counts, or null unless the stored record
// describes exactly that layout: every table where this build puts it, inside the block.
program *block_for(const program &stored, size_t size) {
  if (stored.num_functions >= NO_INDEX) return nullptr; // the index NO_INDEX means none
  program *p = allocate_program_block(stored.program_size, stored.num_functions, stored.num_strings,
                                      stored.num_variables, stored.num_inherited, false);
  auto same = [&](const void *stored_field, const void *field) {
    return reinterpret_cast<uintptr_t>(stored_field) == offset_in(p, field);
  };
  bool fits = p->total_size == size && stored.total_size == size && same(stored.program, p->program) &&
              same(stored.functions, p->functions) && same(stored.strings, p->strings) &&
              same(stored.variable_names, p->variable_names) && same(stored.inherit, p->inherit) &&
              !stored.argument_types && !stored.type_start && stored.heart_beat >= -1 &&
              stored.heart_beat < stored.num_functions;
  if (fits) return p;
  free_program_block(p, false);
  return nullptr;
}

// The stored block copied into `p` and made usable: the tables found again, every
// reference the file could not hold emptied (the caller fills them in).
void take_block(program *p, const unsigned char *block, size_t size) {
  memcpy(static_cast<void *>(p), block, size);
  locate_in(p);
  p->name = nullptr;
  p->line_numbers = nullptr;
  p->decoded = nullptr;
  p->stack_needs = nullptr;
  p->ref = 0;
  p->line_swap_index = -1;
  p->function_root = NO_INDEX;
  for (int i = 0; i < p->num_functions; i++) p->functions[i].name = nullptr;
  for (int i = 0; i < p->num_strings; i++) p->strings[i] = nullptr;
  for (int i = 0; i < p->num_variables; i++) p->variable_names[i].name = nullptr;
  for (int i = 0; i < p->num_inherited; i++) p->inherit[i].prog = nullptr;
}

// Frees a program being rebuilt unless it was handed over.
struct block_guard {
  program *p = nullptr;
  ~block_guard() {
    if (p) free_program_block(p, true);
  }
};

bool valid_type(int type) { return (type & TYPE_MOD_MASK) <= TYPE_ANY && !(type & MOD_BAD); }

// The tables' own fields: flags and type words this build knows, inherited functions that
// lead to an entry of the inherited program.
bool tables_check_out(const program *p) {
  constexpr int known_flags =
      FUNC_INHERITED | FUNC_UNDEFINED | FUNC_STRICT_TYPES | FUNC_HIDDEN | FUNC_PROTOTYPE;
  for (int i = 0; i < p->num_functions; i++) {
    const function &f = p->functions[i];
    if ((f.flags & ~known_flags) || !valid_type(f.type)) return false;
    if ((f.flags & FUNC_INHERITED) &&
        (f.offset >= p->num_inherited || f.inherited_index >= p->inherit[f.offset].prog->num_functions))
      return false;
  }
  for (int i = 0; i < p->num_variables; i++)
    if (!valid_type(p->variable_names[i].type) || (p->variable_names[i].flags & ~VAR_HIDDEN)) return false;
  return true;
}

// Whether each inherited program is laid out as this program's copy of its tables says.
// A program compiled while an older version of an inherited file was loaded (its source
// edited meanwhile) holds copies of the old tables, and would index past the new ones.
bool inherits_match(const program *p) {
  for (int i = 0; i < p->num_inherited; i++) {
    const inherit &in = p->inherit[i];
    const program *q = in.prog;
    if (in.function_index_offset + q->num_functions > p->num_functions ||
        in.variable_index_offset + q->num_variables > p->num_variables)
      return false;
    for (int j = 0; j < q->num_functions; j++)
      if (p->functions[in.function_index_offset + j].name != q->functions[j].name) return false;
    for (int j = 0; j < q->num_variables; j++)
      if (p->variable_names[in.variable_index_offset + j].name != q->variable_names[j].name) return false;
  }
  return true;
}

// ---- The code ----
//
// The file carries a map of where the instructions start, one bit per byte of code, made
// by decoding the code when it is saved. Checking that map is a walk over its bits whose
// steps do not wait on each other, where decoding from scratch would be a chain of
// dependent loads: it costs a fraction of the time. The map checks out when decoding
// from the start of the code would mark exactly its bits: the first instruction starts
// at 0, each ends where the next marked one starts, except that a break may end a
// switch's body, whose case table the next instruction follows; the last ends the code
// with a return or a jump. Every instruction must be one this build has, lie inside the
// code (or its switch's body), and have operands in range: strings, functions and
// variables of the tables, locals of the frame of the function whose code it lies in.
// Every place control can go to (function entries, jumps, branches, catch ends, switch
// cases, defaults and ends) must be a marked start. What the compiler's discipline alone
// guarantees about the stacks while the code runs is not checked again; the checksum
// stands for that.

struct code_walk {
  const program *p;
  const unsigned char *code; // the code as the file holds it, at least 2 bytes more after it
  int size;
  std::vector<int> targets;                // places control can go to
  std::vector<std::pair<int, int>> frames; // (code offset, slots of the frame from there on)
  std::vector<uint16_t> string_switches;   // offsets of the switch instructions
  struct region {
    int table, end;
  };
  std::vector<region> tables; // case tables still ahead, innermost last
};

// How an instruction's operands are checked. A first operand that indexes a table (or
// the frame) must stay below that table's size; one that names a place to go is kept for
// the check of all such places; the switch and the two loop shortcuts have more to check
// and code of their own.
enum operand_bound : uint8_t { BOUND_NONE, BOUND_STRINGS, BOUND_FUNCTIONS, BOUND_VARIABLES, BOUND_LOCALS };
enum jump_form : uint8_t { JUMP_NONE, JUMP_TO, JUMP_FORWARD, JUMP_BACK };
enum special_form : uint8_t { SPECIAL_NONE, SPECIAL_SWITCH, SPECIAL_LOOP_COND, SPECIAL_WHILE_DEC };

struct instruction_shape {
  int8_t size;   // operand bytes; -1: this build has no instruction of that number
  uint16_t mask; // the bits of the 16 after the opcode that are the first operand; 0: none
  operand_bound bound;
  jump_form jump; // a jump's place is its operand, or the operand's offset plus or minus it
  special_form special;
  // Derived from the above, so that a jump's place is found without a branch on its form:
  int8_t relative = 0;    // -1 when a jump's place counts from the operand's offset, else 0
  int8_t backward = 0;    // -1 when it counts backwards, else 0
};
instruction_shape shapes[MAX_INSTRS + 1];

// What take_plain's walk and the operand passes after it need of an instruction, by
// opcode, in entries of 8 and 4 bytes that an address scales to.
struct plain_step {
  uint32_t end;    // for one with no checks of its own, 1 + operand bytes; else past any code
  uint8_t bounded; // 1 when its first operand indexes a table or the frame
  uint8_t jump;    // 1 for a jump
};
plain_step plain_steps[MAX_INSTRS + 1];
struct bounded_operand {
  uint16_t mask;
  operand_bound bound;
};
bounded_operand bounded_operands[MAX_INSTRS + 1];

void make_shapes() {
  for (int op = 0; op <= MAX_INSTRS; op++) {
    int size = -1;
    if (op >= 1 && op < F_CALL_EXTRA)
      size = 0;
    else if (op >= FIRST_EFUN && op <= LAST_EFUN && instrs[op].name)
      size = instrs[op].min_arg != instrs[op].max_arg; // the argument count
    shapes[op] = {static_cast<int8_t>(size), 0, BOUND_NONE, JUMP_NONE, SPECIAL_NONE};
  }
  struct row {
    std::initializer_list<int> ops;
    instruction_shape shape;
  };
  const row rows[] = {
      {{F_NUMBER, F_REAL}, {4, 0, BOUND_NONE, JUMP_NONE, SPECIAL_NONE}},
      {{F_BYTE, F_NBYTE, F_POP_BREAK, F_SSCANF, F_PARSE_COMMAND},
       {1, 0, BOUND_NONE, JUMP_NONE, SPECIAL_NONE}},
      {{F_AGGREGATE, F_AGGREGATE_ASSOC}, {2, 0, BOUND_NONE, JUMP_NONE, SPECIAL_NONE}},
      {{F_STRING}, {2, 0xffff, BOUND_STRINGS, JUMP_NONE, SPECIAL_NONE}},
      {{F_CALL_FUNCTION_BY_ADDRESS}, {3, 0xffff, BOUND_FUNCTIONS, JUMP_NONE, SPECIAL_NONE}},
      {{F_IDENTIFIER, F_PUSH_IDENTIFIER_LVALUE}, {1, 0xff, BOUND_VARIABLES, JUMP_NONE, SPECIAL_NONE}},
      {{F_LOCAL, F_PUSH_LOCAL_VARIABLE_LVALUE, F_LOOP_INCR},
       {1, 0xff, BOUND_LOCALS, JUMP_NONE, SPECIAL_NONE}},
      {{F_LOOP_COND}, {1, 0xff, BOUND_LOCALS, JUMP_NONE, SPECIAL_LOOP_COND}},
      {{F_WHILE_DEC}, {1, 0xff, BOUND_LOCALS, JUMP_NONE, SPECIAL_WHILE_DEC}},
      {{F_JUMP}, {2, 0xffff, BOUND_NONE, JUMP_TO, SPECIAL_NONE}},
      {{F_CATCH, F_BRANCH, F_BRANCH_WHEN_ZERO, F_BRANCH_WHEN_NON_ZERO, F_LOR, F_LAND},
       {2, 0xffff, BOUND_NONE, JUMP_FORWARD, SPECIAL_NONE}},
      {{F_BBRANCH_WHEN_ZERO, F_BBRANCH_WHEN_NON_ZERO}, {2, 0xffff, BOUND_NONE, JUMP_BACK, SPECIAL_NONE}},
      {{F_SWITCH}, {7, 0, BOUND_NONE, JUMP_NONE, SPECIAL_SWITCH}},
  };
  for (const row &r : rows)
    for (int op : r.ops) shapes[op] = r.shape;
  for (int op = 0; op <= MAX_INSTRS; op++) {
    instruction_shape &shape = shapes[op];
    bool plain = shape.size >= 0 && shape.special == SPECIAL_NONE;
    plain_steps[op] = {plain ? 1u + static_cast<uint32_t>(shape.size) : 0x10000u, shape.bound != BOUND_NONE,
                       shape.jump != JUMP_NONE};
    bounded_operands[op] = {shape.mask, shape.bound};
    shape.relative = shape.jump == JUMP_FORWARD || shape.jump == JUMP_BACK ? -1 : 0;
    shape.backward = shape.jump == JUMP_BACK ? -1 : 0;
  }
}

// The map of instruction starts of a program compiled in this run, decoded from the start
// of its code, case tables stepped over.
std::string instruction_map(const program *p) {
  const unsigned char *code = reinterpret_cast<const unsigned char *>(p->program);
  std::string map((p->program_size + 7) / 8, '\0');
  std::vector<std::pair<int, int>> tables; // (start, end) of the case tables ahead
  int pos = 0;
  while (pos < p->program_size) {
    if (!tables.empty() && pos == tables.back().first) {
      pos = tables.back().second;
      tables.pop_back();
      continue;
    }
    map[static_cast<size_t>(pos / 8)] = static_cast<char>(map[static_cast<size_t>(pos / 8)] | 1 << (pos % 8));
    int op = code[pos], length = 1;
    if (op == F_CALL_EXTRA) op = CALL_EXTRA_BASE + code[pos + length++];
    if (shapes[op].size < 0) break; // not from the compiler: the loader will say so
    if (op == F_SWITCH) tables.push_back({read_u16(code + pos + 2), read_u16(code + pos + 4)});
    pos += length + shapes[op].size;
  }
  return map;
}

// The frames: each defined function's slots from its entry on, and none for the variable
// initialisation appended at the end (where the jump at offset 0 leads).
void collect_frames(code_walk &w) {
  w.frames.reserve(static_cast<size_t>(w.p->num_functions) + 1);
  w.targets.reserve(static_cast<size_t>(w.p->num_functions));
  for (int i = 0; i < w.p->num_functions; i++) {
    const function &f = w.p->functions[i];
    if (f.flags & (FUNC_INHERITED | FUNC_UNDEFINED)) continue;
    w.frames.push_back({f.offset, f.num_arg + f.num_local});
    w.targets.push_back(f.offset);
  }
  if (w.size >= 3 && w.code[0] == F_JUMP && read_u16(w.code + 1))
    w.frames.push_back({read_u16(w.code + 1), 0});
  // Of two frames at one place the smaller counts. The functions come in the order of
  // their code as a rule, the variable initialisation after them: then nothing moves.
  if (!std::is_sorted(w.frames.begin(), w.frames.end())) std::sort(w.frames.begin(), w.frames.end());
}

// A case table: its entries inside the code, string keys in the string table, and every
// offset the search can return a place to go. An entry with an offset below 2 is the
// lower bound of a range, whose place is that of the next entry.
bool check_switch(code_walk &w, int at, int limit) {
  const unsigned char *o = w.code + at + 1;
  int kind = o[0], table = read_u16(o + 1), end = read_u16(o + 3);
  if (table < at + 8 || end < table || end > limit) return false;
  w.targets.push_back(read_u16(o + 5));
  w.targets.push_back(end);
  const unsigned char *t = w.code + table;
  int bytes = end - table;
  if (kind == SWITCH_DIRECT) {
    if (bytes < 4 || (bytes - 4) % 2) return false;
    for (int i = 0; i < (bytes - 4) / 2; i++)
      if (int offset = read_u16(t + 2 * i)) w.targets.push_back(offset);
  } else {
    bool strings = switch_is_string_table(kind);
    int size_class = strings ? kind >> 4 : ((kind >> 4) == 0xF ? kind & 0xF : 0xF);
    if (size_class > MAX_SWITCH_SIZE_CLASS || bytes % CASE_ENTRY_SIZE) return false;
    int entries = bytes / CASE_ENTRY_SIZE;
    for (int i = 0; i < entries; i++) {
      const unsigned char *e = t + i * CASE_ENTRY_SIZE;
      int32_t key = read_i32(e);
      if (strings && (key < -1 || key >= w.p->num_strings)) return false;
      int offset = read_u16(e + 4);
      if (offset >= 2)
        w.targets.push_back(offset);
      else if (i + 1 == entries || read_u16(e + CASE_ENTRY_SIZE + 4) < 2)
        return false;
    }
    if (strings) w.string_switches.push_back(static_cast<uint16_t>(at));
  }
  w.tables.push_back({table, end});
  return true;
}

// The rest of what a switch or a loop shortcut at `at` (operands at `o`) needs.
bool check_special(code_walk &w, special_form form, int at, int o, int limit) {
  const unsigned char *c = w.code;
  switch (form) {
  case SPECIAL_SWITCH:
    return check_switch(w, at, limit);
  case SPECIAL_LOOP_COND:
    // The shortcut reads the limit and the branch distance at fixed places after it:
    // `local j` or `number N`, then `<` and `bbranch_when_non_zero`.
    if (o + 1 >= limit) return false;
    if (c[o + 1] == F_LOCAL) return o + 7 <= limit && c[o + 3] == F_LT && c[o + 4] == F_BBRANCH_WHEN_NON_ZERO;
    if (c[o + 1] == F_NUMBER)
      return o + 10 <= limit && c[o + 6] == F_LT && c[o + 7] == F_BBRANCH_WHEN_NON_ZERO;
    return true;
  case SPECIAL_WHILE_DEC:
    // The shortcut steps over `post_dec` and reads the distance of the branch after it.
    return o + 6 <= limit && c[o + 1] == F_POST_DEC && c[o + 2] == F_BBRANCH_WHEN_NON_ZERO;
  case SPECIAL_NONE:
    break;
  }
  return true;
}

bool is_marked(const unsigned char *map, int at) { return map[at / 8] >> (at % 8) & 1; }

// Where a walk over the map stands.
struct map_walk {
  const unsigned char *code, *map;
  int size;
  int words;          // 64-bit words of the map (the last one may be short)
  int word;           // the word being read
  uint64_t bits;      // its marks not yet taken; the lowest is the next instruction
  int expected;       // where the next instruction must start
  int last;           // the instruction before it
  int limit;          // the end of the code, or of the innermost switch's body
  size_t frame;       // the next frame in code_walk::frames
  int next_frame;     // where it starts (`size`: nowhere)
  uint32_t bounds[BOUND_LOCALS + 1]; // by operand_bound: the first lets anything through
  // Room for take_plain's lists of instructions with operands, each 2 bytes at least.
  int *bounded_places, *jump_places;
};

uint64_t map_word(const map_walk &m, int word) {
  uint64_t bits = 0;
  memcpy(&bits, m.map + 8 * word, std::min(8, (m.size + 7) / 8 - 8 * word));
  return bits;
}

bool is_start(const map_walk &m, int at) { return at >= 0 && at < m.size && is_marked(m.map, at); }

// Where a jump with its operand at `o` goes, without a branch on its form.
int jump_place(const instruction_shape &shape, const unsigned char *code, int o) {
  // (v ^ 0) - 0 is v, (v ^ -1) - -1 is -v.
  return (o & shape.relative) + ((read_u16(code + o) ^ shape.backward) - shape.backward);
}

// The checks every instruction gets: its first operand against the bound of its kind, the
// place a jump goes to.
bool common_checks(const map_walk &m, const instruction_shape &shape, int o) {
  if (shape.jump != JUMP_NONE && !is_start(m, jump_place(shape, m.code, o))) return false;
  return (read_u16(m.code + o) & shape.mask) < m.bounds[shape.bound]; // two bytes are there
}

// The common checks of the instructions take_plain took in one frame, at the places
// listed, in passes apart from its walk, whose steps then carry no operand work: the
// operands that index a table or the frame against their bounds, and the places jumps go
// to against the map.
bool bounded_operands_check_out(const map_walk &m, const int *at, const int *end) {
  uint32_t bounds[BOUND_LOCALS + 1];
  memcpy(bounds, m.bounds, sizeof bounds);
  bool bad = false;
  for (; at < end; at++) {
    const bounded_operand b = bounded_operands[m.code[*at]];
    bad |= (read_u16(m.code + *at + 1) & b.mask) >= bounds[b.bound]; // two bytes are there
  }
  return !bad;
}

bool jumps_check_out(const map_walk &m, const int *at, const int *end) {
  auto lands = [&](int pos) { return is_start(m, jump_place(shapes[m.code[pos]], m.code, pos + 1)); };
  return std::all_of(at, end, lands);
}

// Takes the marked instructions that need only the common checks (most of them). Returns
// the place of the first that needs more (one not where expected, reaching the next frame
// or the body's end, a call_extra, a switch or a loop shortcut), without taking it; -1
// when the map is done, -2 when an operand taken fails. The walk keeps its state in locals
// that the lists' stores cannot alias, so that it stays in registers; each step waits on
// little but the map's bits, and lists the places of those with operands, always storing
// and advancing by the table's 0 or 1, for the passes above.
int take_plain(map_walk &m) {
  const unsigned char *const code = m.code;
  const size_t words = static_cast<size_t>(m.words);
  // An instruction starting before the next frame and ending inside the body stays in
  // both; one that reaches the next frame's start is left to take_closer.
  const size_t end = static_cast<size_t>(std::min(m.limit, m.next_frame));
  uint64_t bits = m.bits;
  size_t word = static_cast<size_t>(m.word), expected = static_cast<size_t>(m.expected);
  int *const bounded = m.bounded_places, *bounded_end = bounded;
  int *const jumps = m.jump_places, *jumps_end = jumps;
  int pos = -1;
  size_t taken = SIZE_MAX; // the last instruction taken here
  for (;;) {
    for (const size_t base = word * 64; bits; bits &= bits - 1) {
      const size_t at = base + static_cast<unsigned>(__builtin_ctzll(bits));
      const plain_step step = plain_steps[code[at]];
      const size_t next = at + step.end;
      if (at != expected || next > end) {
        pos = static_cast<int>(at);
        goto left;
      }
      *bounded_end = *jumps_end = static_cast<int>(at);
      bounded_end += step.bounded;
      jumps_end += step.jump;
      expected = next;
      taken = at;
    }
    if (++word >= words) break;
    bits = map_word(m, static_cast<int>(word));
  }
left:
  if (taken != SIZE_MAX) m.last = code[taken];
  m.bits = bits;
  m.word = static_cast<int>(word);
  m.expected = static_cast<int>(expected);
  bool fit = bounded_operands_check_out(m, bounded, bounded_end) && jumps_check_out(m, jumps, jumps_end);
  return fit ? pos : -2;
}

// Takes the next marked instruction, at `pos`, with every check it needs.
bool take_closer(code_walk &w, map_walk &m, int pos) {
  m.bits &= m.bits - 1;
  if (pos != m.expected) { // only past a case table, left by a break
    if (w.tables.empty() || m.expected != m.limit || m.last != F_BREAK || pos != w.tables.back().end)
      return false;
    w.tables.pop_back();
    m.limit = w.tables.empty() ? m.size : w.tables.back().table;
  }
  while (m.frame < w.frames.size() && pos >= m.next_frame) { // the first of a place, the smaller, counts
    m.bounds[BOUND_LOCALS] = static_cast<uint32_t>(w.frames[m.frame].second);
    while (m.frame < w.frames.size() && w.frames[m.frame].first == m.next_frame) m.frame++;
    m.next_frame = m.frame < w.frames.size() ? w.frames[m.frame].first : m.size;
  }
  int op = m.code[pos], o = pos + 1;
  if (op == F_CALL_EXTRA && o < m.limit) op = CALL_EXTRA_BASE + m.code[o++];
  const instruction_shape &shape = shapes[op];
  if (shape.size < 0 || o + shape.size > m.limit || !common_checks(m, shape, o)) return false;
  if (shape.special) {
    if (!check_special(w, shape.special, pos, o, m.limit)) return false;
    if (shape.special == SPECIAL_SWITCH) m.limit = w.tables.back().table;
  }
  m.expected = o + shape.size;
  m.last = op;
  return true;
}

// `map` holds (size + 7) / 8 bytes; a mark past the code fails like any misplaced one.
// Never inlined: the loader around it would take registers its walk needs.
[[gnu::noinline]] bool code_checks_out(code_walk &w, const unsigned char *map) {
  collect_frames(w);
  const int size = w.size;
  const size_t max_listed = static_cast<size_t>(size / 2 + 1);
  auto lists = std::make_unique_for_overwrite<int[]>(2 * max_listed);
  map_walk m{w.code,
             map,
             size,
             (size + 63) / 64,
             0,
             0,
             0,
             0,
             size,
             0,
             w.frames.empty() ? size : w.frames[0].first,
             {0x10000, w.p->num_strings, w.p->num_functions, w.p->num_variables, 0},
             lists.get(),
             lists.get() + max_listed};
  if (m.words) m.bits = map_word(m, 0);
  int pos;
  while ((pos = take_plain(m)) >= 0)
    if (!take_closer(w, m, pos)) return false;
  if (pos != -1 || m.expected != size || !w.tables.empty() || (m.last != F_RETURN && m.last != F_JUMP))
    return false;
  return std::all_of(w.targets.begin(), w.targets.end(), [&](int at) { return is_start(m, at); });
}

// The string switch list of the file must name exactly the string switches of the code.
bool same_switches(std::vector<uint16_t> found, const unsigned char *list, size_t bytes) {
  std::vector<uint16_t> listed(bytes / 2);
  if (bytes) memcpy(listed.data(), list, bytes);
  std::sort(found.begin(), found.end());
  std::sort(listed.begin(), listed.end());
  return found == listed;
}

} // namespace

// ---- Start-up ----

void init_binaries(int argc, char **argv) {
  driver_identity = static_cast<uint32_t>(executable_time(argc > 0 ? argv[0] : ""));
  time_t config = config_file_time ? config_file_time : current_time;
  config_identity = static_cast<uint32_t>(config) ^ (flags_hash(argc, argv) << 16);
  make_shapes();
  // Without a directory there is no cache: "" would put the files at the host's root, and
  // the mudlib's root itself would refuse the file efuns every write.
  const char *dir = get_config_str(CFG_SAVE_BINARIES);
  if (*dir == '/') dir++;
  binaries_dir = components(dir).empty() ? "" : dir;
}

void seal_binary_image(std::string &image) {
  if (image.size() < HEADER_SIZE) image.resize(HEADER_SIZE);
  memcpy(&image[0], MAGIC, sizeof MAGIC);
  memcpy(&image[4], &driver_identity, 4);
  memcpy(&image[8], &config_identity, 4);
  put(image, image_checksum(reinterpret_cast<const unsigned char *>(image.data()), image.size()));
}

// ---- Saving ----

void save_binary(const program *p, const char *includes, size_t includes_size,
                 const uint16_t *string_switches, size_t num_switches) {
  pending = pending_binary{};
  if (binaries_dir.empty() || !p->line_numbers) return;
  std::string list(includes, includes_size);
  add_implicit_includes(list);
  size_t line_bytes = p->line_numbers[0] * sizeof(uint16_t);
  size_t switch_bytes = num_switches * sizeof(uint16_t);
  if (list.size() > MAX_ITEM || line_bytes > MAX_ITEM || switch_bytes > MAX_ITEM) return;

  std::string &out = pending.image;
  out.assign(HEADER_SIZE, '\0');
  put(out, static_cast<uint16_t>(list.size()));
  out += list;
  bool fits = put_text(out, p->name);
  put(out, p->total_size);
  put_block(out, p);
  for (int i = 0; i < p->num_inherited; i++) fits &= put_text(out, p->inherit[i].prog->name);
  for (int i = 0; i < p->num_strings; i++) fits &= put_text(out, p->strings[i]);
  for (int i = 0; i < p->num_variables; i++) fits &= put_text(out, p->variable_names[i].name);
  for (int i = 0; i < p->num_functions; i++) fits &= put_text(out, p->functions[i].name);
  put(out, static_cast<uint16_t>(line_bytes));
  put_bytes(out, p->line_numbers, line_bytes);
  put(out, static_cast<uint16_t>(switch_bytes));
  put_bytes(out, string_switches, switch_bytes);
  std::string map = instruction_map(p);
  put(out, static_cast<uint16_t>(map.size()));
  out += map;
  seal_binary_image(out);
  pending.too_long = !fits;
  pending.id = p->id_number;
  pending.name = std::string("/") + p->name;
}

FILE *crdir_fopen(const std::string &path, std::string &temp) {
  for (int attempt = 0; attempt < 2; attempt++) {
    temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd >= 0) {
      if (FILE *f = fdopen(fd, "wb")) return f;
      close(fd);
      unlink(temp.c_str());
      break;
    }
    if (errno != ENOENT) break;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0770); // those that exist fail harmlessly
  }
  temp.clear();
  return nullptr;
}

bool save_pending_binary(const program *p) {
  pending_binary job = std::move(pending);
  pending = pending_binary{};
  if (!job.id || job.id != p->id_number) return true;
  if (master_ob && !(master_ob->flags & O_DESTRUCTED)) {
    push_string(job.name.c_str(), STRING_MALLOC);
    const svalue *answer = safe_apply_master_ob("valid_save_binary", 1);
    if (!answer || (answer->type == T_NUMBER && answer->u.number == 0)) return true;
  }
  struct stat st;
  if (stat(binaries_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  std::string path = cache_file_name(p->name), temp;
  FILE *f = crdir_fopen(path, temp);
  if (!f) return true;
  if (comp_flag) fprintf(stderr, " saving binary ... ");
  // The file appears under its own name only whole: a crash leaves a temporary behind.
  bool written = !job.too_long && fwrite(job.image.data(), 1, job.image.size(), f) == job.image.size();
  written = fclose(f) == 0 && written;
  if (written && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  if (job.too_long) return false;
  debug_message("I/O error in save_binary.\n");
  return true;
}

// ---- Loading ----

int load_binary(const char *name) {
  prog = nullptr;
  num_parse_error = 0;
  if (binaries_dir.empty()) return 0;
  std::string path = cache_file_name(name);
  // Never blocks on a FIFO, and reads nothing but a regular file.
  struct stat st;
  int fd = open_regular(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return 0;
  if (comp_flag) fprintf(stderr, " loading binary %s ... ", name);
  if (!unchanged_since(name, st.st_mtim)) {
    close(fd);
    return outcome("out of date (source file newer).\n", 0);
  }
  // Not zeroed first: every byte is read over, or the file is refused.
  size_t size = std::min(static_cast<size_t>(st.st_size), MAX_FILE_SIZE + 1);
  auto data = std::make_unique_for_overwrite<unsigned char[]>(size);
  bool whole = read_all(fd, data.get(), size);
  close(fd);
  if (!whole || size > MAX_FILE_SIZE) return outcome(DAMAGED, 0);
  return load_binary_image(name, data.get(), size, st.st_mtim);
}

int load_binary_image(const char *name, const unsigned char *data, size_t size, const timespec &written) {
  prog = nullptr;
  reader r{data, data + size};
  const unsigned char *magic = r.take(sizeof MAGIC);
  if (!magic || memcmp(magic, MAGIC, sizeof MAGIC) != 0)
    return outcome("out of date. (bad magic number)\n", 0);
  if (r.get<uint32_t>() != driver_identity && !r.damaged)
    return outcome("out of date. (driver changed)\n", 0);
  if (r.get<uint32_t>() != config_identity && !r.damaged)
    return outcome("out of date. (config file changed)\n", 0);
  if (r.damaged || size < HEADER_SIZE + CHECKSUM_SIZE) return outcome(DAMAGED, 0);
  r.end -= CHECKSUM_SIZE;
  uint64_t checksum;
  memcpy(&checksum, r.end, sizeof checksum);
  if (image_checksum(data, size - CHECKSUM_SIZE) != checksum) return outcome(DAMAGED, 0);

  uint16_t list_size = r.get<uint16_t>();
  const unsigned char *list = r.take(list_size);
  if (!list || (list_size && list[list_size - 1])) return outcome(DAMAGED, 0);
  for (const unsigned char *path = list; path < list + list_size;
       path += strlen(reinterpret_cast<const char *>(path)) + 1)
    if (!unchanged_since(reinterpret_cast<const char *>(path), written))
      return outcome("out of date (include file newer).\n", 0);
  std::string text;
  if (!r.text(text)) return outcome(DAMAGED, 0);
  if (text != name) return outcome("binary name inconsistent with file.\n", 0);

  uint32_t block_size = r.get<uint32_t>();
  const unsigned char *block = r.take(block_size);
  if (!block || block_size < sizeof(program)) return outcome(DAMAGED, 0);
  program stored;
  memcpy(static_cast<void *>(&stored), block, sizeof stored);
  block_guard guard;
  program *p = guard.p = block_for(stored, block_size);
  if (!p) return outcome(DAMAGED, 0);
  take_block(p, block, block_size);

  for (int i = 0; i < p->num_inherited; i++) {
    if (!r.text(text) || !legal_path(text.c_str()) || text.size() < 3 ||
        text.compare(text.size() - 2, 2, ".c") != 0)
      return outcome(DAMAGED, 0);
    struct stat st;
    if (!unchanged_since(text.c_str(), written) ||
        (stat(cache_file_name(text).c_str(), &st) == 0 && newer(st.st_mtim, written)))
      return outcome("out of date (inherited source newer).\n", 0);
    object *ob = find_object2(text.c_str());
    if (!ob) {
      xfree(inherit_file);
      inherit_file = string_copy(text.c_str());
      return outcome("missing inherited prog.\n", 1);
    }
    p->inherit[i].prog = ob->prog;
  }
  for (int i = 0; i < p->num_strings && (p->strings[i] = r.shared_text()); i++) {
  }
  for (int i = 0; i < p->num_variables && (p->variable_names[i].name = r.shared_text()); i++) {
  }
  for (int i = 0; i < p->num_functions && (p->functions[i].name = r.shared_text()); i++) {
  }
  uint16_t line_bytes = r.get<uint16_t>();
  const unsigned char *lines = r.take(line_bytes);
  uint16_t switch_bytes = r.get<uint16_t>();
  const unsigned char *switches = r.take(switch_bytes);
  uint16_t map_bytes = r.get<uint16_t>();
  const unsigned char *map = r.take(map_bytes);
  // Exactly the bytes the items announce, and a line-number table that counts itself.
  if (r.damaged || r.at != r.end || line_bytes < 2 || line_bytes % 2 || switch_bytes % 2 ||
      map_bytes != (p->program_size + 7) / 8)
    return outcome(DAMAGED, 0);
  p->line_numbers = static_cast<uint16_t *>(xalloc(line_bytes));
  memcpy(p->line_numbers, lines, line_bytes);
  if (p->line_numbers[0] != line_bytes / 2) return outcome(DAMAGED, 0);

  if (!inherits_match(p)) return outcome("out of date (inherited program changed).\n", 0);
  // The code is checked where the file holds it, since more of the file always follows.
  const unsigned char *code = block + offset_in(p, p->program);
  code_walk w{p, code, p->program_size, {}, {}, {}, {}};
  if (!tables_check_out(p) || !code_checks_out(w, map) ||
      !same_switches(w.string_switches, switches, switch_bytes))
    return outcome(DAMAGED, 0);

  // The run-time search compares the labels' addresses, which are this run's.
  for (uint16_t at : w.string_switches) sort_string_switch(p, at);
  for (int i = 0; i < p->num_functions; i++) add_function(p->functions, &p->function_root, i);
  p->name = string_copy(name);
  p->id_number = get_id_number();
  guard.p = nullptr;
  reference_prog(p, "load_binary");
  for (int i = 0; i < p->num_inherited; i++) reference_prog(p->inherit[i].prog, "inheritance");
  prog = p;
  return outcome("done.\n", 1);
}

// ---- The refusal ----

bool in_binaries_directory(const char *path) {
  if (binaries_dir.empty()) return false;
  if (binaries_dir[0] != '/' && nested(components(path), components(binaries_dir))) return true;
  return nested(components(resolved(path)), components(resolved(binaries_dir)));
}
