// The regular-expression engine: a parser that turns the pattern into a small tree, a
// code generator for a backtracking machine, the analysis behind the matching speed-ups,
// and the machine itself.
//
// The compiled program is a byte string; operands are single bytes or 16-bit
// little-endian numbers, jump targets absolute offsets into the program:
//   MATCH                  the match ends here
//   CHAR c                 the character c
//   STRING n c1 .. cn      the n characters given
//   ANY                    any one character
//   SET s                  one character of set s (the program's table of sets)
//   BOL, EOL               the start, the end of the text (zero width)
//   WORD_START, WORD_END   \< and \> (zero width)
//   SAVE k                 the position into capture slot k (2g: start of group g, 2g+1 end)
//   JMP a                  go on at a
//   SPLIT a                go on with the next instruction; should that fail, go on at a
//   REPEAT what arg min max filter possessive
//                          a closure of one one-character atom (what is CHAR, ANY or SET,
//                          arg its character or set): takes min to max (0: no limit)
//                          characters, as many as it can first. filter is the set of the
//                          characters the rest of the program can begin with (NO_SET when
//                          it can match without one): only counts followed by one of them
//                          are tried. A possessive closure never gives characters back,
//                          because no character it took could begin the rest.
// The program, the sets included, must stay below 32767 bytes, so 16 bits address it.
#include "text/regexp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interpreter/interpret.h"
#include "net/comm.h"

namespace {

constexpr uint32_t REGEXP_MAGIC = 0x52e6c0de;
constexpr size_t REGEXP_SIZE_LIMIT = 32767;
constexpr uint16_t NO_SET = 0xffff;
// A match may take this many steps per character of the text (and a few more) before its
// steps are charged to the evaluation budget: ordinary patterns stay within it, so that a
// regexp over many strings costs what the efun charges per string.
constexpr int64_t FREE_STEPS_PER_CHARACTER = 16;
constexpr int64_t FREE_STEPS = 64;
// Steps taken from the budget at a time; what is left over goes back.
constexpr int64_t REFUEL_STEPS = 256;
// The choice points a match may hold at once: at least this many, or 4 per character.
constexpr size_t MIN_STACK_LIMIT = size_t{1} << 20;

// Raised inside the engine and turned into a regerror by regcomp, regexec and regsub.
struct regexp_failure {
  const char *message;
};

[[noreturn]] void fail(const char *message) { throw regexp_failure{message}; }

// ---- Character sets: one bit per byte value ----

struct charset {
  uint64_t bits[4] = {};
  void add(unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  bool has(unsigned c) const { return bits[c >> 6] >> (c & 63) & 1; }
  void add_all(const charset &other) {
    for (int i = 0; i < 4; i++) bits[i] |= other.bits[i];
  }
  bool meets(const charset &other) const {
    for (int i = 0; i < 4; i++)
      if (bits[i] & other.bits[i]) return true;
    return false;
  }
  void complement() {
    for (uint64_t &w : bits) w = ~w;
    bits[0] &= ~uint64_t{1}; // the NUL ends the text; no set matches it
  }
  bool operator<(const charset &other) const {
    return std::lexicographical_compare(bits, bits + 4, other.bits, other.bits + 4);
  }
};

charset all_characters() {
  charset s;
  s.complement();
  return s;
}

bool is_word_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// ---- The pattern tree ----

enum node_kind : uint8_t {
  N_CAT,   // the children in sequence (none: the empty string)
  N_ALT,   // one of the children, the first that leads to a match
  N_GROUP, // value: the group number; one child
  N_STAR,  // one child, none or more times
  N_PLUS,  // one child, once or more
  N_QUEST, // one child, none or once
  N_CHAR,  // value: the character
  N_ANY,
  N_SET, // value: the index in the set table
  N_BOL,
  N_EOL,
  N_WORD_START,
  N_WORD_END,
};

// Children are a list through `next`, in pattern order.
struct pattern_node {
  node_kind kind;
  bool width; // every match of the node takes at least one character
  int value;
  int child = -1;
  int next = -1;
};

// Holds the tree and the set table while a pattern is compiled.
struct compiler_state {
  const unsigned char *p; // the next pattern character
  bool excompat;
  int groups = 0;
  std::vector<pattern_node> nodes;
  std::vector<charset> sets;
  std::map<charset, int> set_index;

  int add(node_kind kind, bool width, int value = 0) {
    nodes.push_back({kind, width, value});
    return static_cast<int>(nodes.size()) - 1;
  }
  int add_set(const charset &s) {
    auto [it, fresh] = set_index.try_emplace(s, static_cast<int>(sets.size()));
    if (fresh) sets.push_back(s);
    return it->second;
  }
  bool at_open() const { return excompat ? p[0] == '\\' && p[1] == '(' : p[0] == '('; }
  bool at_close() const { return excompat ? p[0] == '\\' && p[1] == ')' : p[0] == ')'; }
  int paren_length() const { return excompat ? 2 : 1; }

  int parse_alternatives();
  int parse_branch();
  int parse_piece();
  int parse_atom();
  int parse_group();
  int parse_set();
  int parse_escape();
};

// branch ( "|" branch )*
int compiler_state::parse_alternatives() {
  int first = parse_branch();
  if (*p != '|') return first;
  int alt = add(N_ALT, nodes[first].width);
  nodes[alt].child = first;
  for (int last = first; *p == '|'; ) {
    p++;
    int branch = parse_branch();
    nodes[last].next = branch;
    nodes[alt].width = nodes[alt].width && nodes[branch].width;
    last = branch;
  }
  return alt;
}

// piece*, up to "|", a closing parenthesis or the end.
int compiler_state::parse_branch() {
  int cat = add(N_CAT, false);
  for (int last = -1; *p && *p != '|' && !at_close(); ) {
    int piece = parse_piece();
    (last < 0 ? nodes[cat].child : nodes[last].next) = piece;
    nodes[cat].width = nodes[cat].width || nodes[piece].width;
    last = piece;
  }
  return cat;
}

// atom, optionally followed by one of * + ?.
int compiler_state::parse_piece() {
  int atom = parse_atom();
  unsigned char op = *p;
  if (op != '*' && op != '+' && op != '?') return atom;
  // A closure over something that can match nothing would never end.
  if (op != '?' && !nodes[atom].width) fail("*+ operand could be empty");
  p++;
  if (*p == '*' || *p == '+' || *p == '?') fail("nested *?+");
  int piece = add(op == '*' ? N_STAR : op == '+' ? N_PLUS : N_QUEST, op == '+');
  nodes[piece].child = atom;
  return piece;
}

int compiler_state::parse_atom() {
  if (at_open()) return parse_group();
  if (at_close()) fail("internal urp"); // a branch stops before it
  unsigned char c = *p;
  switch (c) {
  case '\0':
  case '|':
    fail("internal urp");
  case '*':
    fail("* follows nothing");
  case '+':
    fail("+ follows nothing");
  case '?':
    fail("? follows nothing");
  case '[':
    return parse_set();
  case '\\':
    return parse_escape();
  }
  p++;
  switch (c) {
  case '^':
    return add(N_BOL, false);
  case '$':
    return add(N_EOL, false);
  case '.':
    return add(N_ANY, true);
  }
  return add(N_CHAR, true, c);
}

int compiler_state::parse_group() {
  p += paren_length();
  if (groups == NSUBEXP - 1) fail("too many ()");
  int number = ++groups;
  int body = parse_alternatives();
  if (!at_close()) fail("unmatched ()");
  p += paren_length();
  int group = add(N_GROUP, nodes[body].width, number);
  nodes[group].child = body;
  return group;
}

// After "[": a "^" first complements the set; "]" or "-" first is literal, and so is a
// "-" last; a-z is every character from a to z.
int compiler_state::parse_set() {
  p++;
  charset s;
  bool complement = *p == '^';
  if (complement) p++;
  unsigned char previous = 0;
  if (*p == ']' || *p == '-') s.add(previous = *p++);
  while (*p && *p != ']') {
    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
      unsigned char last = p[1];
      if (previous > last) fail("invalid [] range");
      for (unsigned c = previous; c <= last; c++) s.add(c);
      previous = last;
      p += 2;
    } else {
      s.add(previous = *p++);
    }
  }
  if (*p != ']') fail("unmatched []");
  p++;
  if (complement) s.complement();
  return add(N_SET, true, add_set(s));
}

// After a backslash that does not open or close a group.
int compiler_state::parse_escape() {
  unsigned char c = p[1];
  if (!c) fail("junk on end");
  p += 2;
  switch (c) {
  case '<':
    return add(N_WORD_START, false);
  case '>':
    return add(N_WORD_END, false);
  case '{':
  case '}':
    fail("sorry, unimplemented operator");
  case 't':
    c = '\t';
    break;
  case 'r':
    c = '\r';
    break;
  case 'b':
    c = '\b';
    break;
  }
  return add(N_CHAR, true, c);
}

// ---- Code ----

enum opcode : uint8_t {
  OP_MATCH,
  OP_CHAR,
  OP_STRING,
  OP_ANY,
  OP_SET,
  OP_BOL,
  OP_EOL,
  OP_WORD_START,
  OP_WORD_END,
  OP_SAVE,
  OP_JMP,
  OP_SPLIT,
  OP_REPEAT,
};

constexpr int REPEAT_SIZE = 9;

unsigned read16(const unsigned char *at) { return at[0] | at[1] << 8; }

// The size of the instruction at `at`, or 0 for a byte that is none.
int instruction_size(const unsigned char *at) {
  switch (*at) {
  case OP_MATCH:
  case OP_ANY:
  case OP_BOL:
  case OP_EOL:
  case OP_WORD_START:
  case OP_WORD_END:
    return 1;
  case OP_CHAR:
  case OP_SAVE:
    return 2;
  case OP_SET:
  case OP_JMP:
  case OP_SPLIT:
    return 3;
  case OP_STRING:
    return 3 + static_cast<int>(read16(at + 1));
  case OP_REPEAT:
    return REPEAT_SIZE;
  }
  return 0;
}

// One choice point of the matcher, or an undo record for a capture slot.
struct regexp_choice {
  uint32_t what; // kind << 16 | program address (RESTORE: the slot)
  int32_t pos;   // RESUME: where to go on; RESTORE: the slot's old value; RETRY: the closure's start
  int32_t count; // RETRY: the characters the closure holds now
};

} // namespace

struct regexp_program {
  uint32_t magic;
  std::vector<unsigned char> code;
  std::vector<charset> sets;
  int capture_slots;           // 2 per group, the whole match included
  bool anchored;               // a match can only start at the start of the text
  bool leads_with_any_closure; // starts with .*: if any match exists, one starts where the search does
  std::string prefix;          // what every match begins with
  std::string must;            // a run of characters every match contains (longer than the prefix)
  bool first_known;            // every match begins with a character c for which first[c] is set
  bool first[256];
  // The address of a possessive closure without upper limit that every match begins with
  // (only SAVEs before it), or -1. When a try fails after that closure, first thing, took
  // the characters up to some position, a try from any start up to there takes the same
  // run and meets the same rest, which failed: the search goes on after it.
  int lead_closure;
  std::vector<regexp_choice> stack; // the matcher's choice points, kept from call to call
};

namespace {

enum : uint32_t { C_RESUME = 0, C_RESTORE = 1 << 16, C_RETRY = 2 << 16 };

// ---- Code generation ----

struct code_generator {
  const compiler_state &tree;
  std::vector<unsigned char> &code;

  void emit(unsigned char byte) {
    if (code.size() >= REGEXP_SIZE_LIMIT) fail("regexp too big");
    code.push_back(byte);
  }
  void emit16(unsigned value) {
    emit(value & 0xff);
    emit(value >> 8);
  }
  size_t here() const { return code.size(); }
  void patch16(size_t at, size_t value) {
    code[at] = value & 0xff;
    code[at + 1] = static_cast<unsigned char>(value >> 8);
  }
  // A jump whose target is filled in later: returns where the target goes.
  size_t emit_jump(opcode op) {
    emit(op);
    emit16(0);
    return here() - 2;
  }

  bool single_character(const pattern_node &n) const {
    return n.kind == N_CHAR || n.kind == N_ANY || n.kind == N_SET;
  }
  void emit_literal(const std::string &run) {
    if (run.size() == 1) {
      emit(OP_CHAR);
      emit(run[0]);
      return;
    }
    if (run.size() > 0xffff) fail("regexp too big");
    emit(OP_STRING);
    emit16(static_cast<unsigned>(run.size()));
    for (char c : run) emit(c);
  }
  void generate(int n);
  void generate_closure(const pattern_node &n);
};

void code_generator::generate(int index) {
  const pattern_node &n = tree.nodes[index];
  switch (n.kind) {
  case N_CAT:
    for (int c = n.child; c >= 0; ) {
      if (tree.nodes[c].kind != N_CHAR) {
        generate(c);
        c = tree.nodes[c].next;
        continue;
      }
      std::string run; // neighbouring characters make one STRING
      for (; c >= 0 && tree.nodes[c].kind == N_CHAR; c = tree.nodes[c].next)
        run += static_cast<char>(tree.nodes[c].value);
      emit_literal(run);
    }
    return;
  case N_ALT: {
    std::vector<size_t> exits;
    for (int c = n.child; c >= 0; c = tree.nodes[c].next) {
      if (tree.nodes[c].next < 0) {
        generate(c);
        break;
      }
      size_t other = emit_jump(OP_SPLIT);
      generate(c);
      exits.push_back(emit_jump(OP_JMP));
      patch16(other, here());
    }
    for (size_t at : exits) patch16(at, here());
    return;
  }
  case N_GROUP:
    emit(OP_SAVE);
    emit(static_cast<unsigned char>(2 * n.value));
    generate(n.child);
    emit(OP_SAVE);
    emit(static_cast<unsigned char>(2 * n.value + 1));
    return;
  case N_STAR:
  case N_PLUS:
  case N_QUEST:
    generate_closure(n);
    return;
  case N_CHAR:
    emit(OP_CHAR);
    emit(static_cast<unsigned char>(n.value));
    return;
  case N_ANY:
    emit(OP_ANY);
    return;
  case N_SET:
    emit(OP_SET);
    emit16(n.value);
    return;
  case N_BOL:
    emit(OP_BOL);
    return;
  case N_EOL:
    emit(OP_EOL);
    return;
  case N_WORD_START:
    emit(OP_WORD_START);
    return;
  case N_WORD_END:
    emit(OP_WORD_END);
    return;
  }
  fail("internal disaster");
}

void code_generator::generate_closure(const pattern_node &n) {
  const pattern_node &operand = tree.nodes[n.child];
  if (single_character(operand)) {
    emit(OP_REPEAT);
    emit(operand.kind == N_CHAR ? OP_CHAR : operand.kind == N_ANY ? OP_ANY : OP_SET);
    emit16(operand.kind == N_ANY ? 0 : operand.value);
    emit(n.kind == N_PLUS);
    emit(n.kind == N_QUEST);
    emit16(NO_SET); // filter and possessive flag: set by the analysis
    emit(0);
    return;
  }
  if (n.kind == N_QUEST) { // SPLIT out; operand; out:
    size_t out = emit_jump(OP_SPLIT);
    generate(n.child);
    patch16(out, here());
    return;
  }
  size_t top = here();
  if (n.kind == N_STAR) { // top: SPLIT out; operand; JMP top; out:
    size_t out = emit_jump(OP_SPLIT);
    generate(n.child);
    patch16(emit_jump(OP_JMP), top);
    patch16(out, here());
    return;
  }
  generate(n.child); // top: operand; SPLIT out; JMP top; out:
  size_t out = emit_jump(OP_SPLIT);
  patch16(emit_jump(OP_JMP), top);
  patch16(out, here());
}

// ---- Analysis for the speed-ups ----

// The characters a match of the code from some address can begin with, and whether it
// can match without taking any (zero-width tests count as passed). Past a few hundred
// instructions the answer is "anything, and maybe nothing".
struct first_characters {
  charset chars;
  bool nullable = false;
};

charset operand_set(const regexp_program &prog, const unsigned char *at) {
  charset s;
  if (*at == OP_CHAR) s.add(at[1]);
  else if (*at == OP_ANY) s = all_characters();
  else s = prog.sets[read16(at + 1)];
  return s;
}

first_characters first_of(const regexp_program &prog, size_t start) {
  const std::vector<unsigned char> &code = prog.code;
  first_characters result;
  std::vector<bool> seen(code.size());
  std::vector<size_t> todo{start};
  for (int visits = 0; !todo.empty(); ) {
    size_t pc = todo.back();
    todo.pop_back();
    if (seen[pc]) continue;
    seen[pc] = true;
    if (++visits > 400) return {all_characters(), true};
    const unsigned char *at = &code[pc];
    switch (*at) {
    case OP_MATCH:
      result.nullable = true;
      break;
    case OP_CHAR:
    case OP_ANY:
    case OP_SET:
      result.chars.add_all(operand_set(prog, at));
      break;
    case OP_STRING:
      result.chars.add(at[3]);
      break;
    case OP_JMP:
      todo.push_back(read16(at + 1));
      break;
    case OP_SPLIT:
      todo.push_back(read16(at + 1));
      todo.push_back(pc + 3);
      break;
    case OP_REPEAT:
      result.chars.add_all(operand_set(prog, at + 1));
      if (at[4] == 0) todo.push_back(pc + REPEAT_SIZE);
      break;
    default: // zero-width tests and SAVE
      todo.push_back(pc + instruction_size(at));
    }
  }
  return result;
}

// Gives each closure its filter and, where nothing it takes could begin the rest, makes it
// possessive.
void analyse_closures(compiler_state &tree, regexp_program &prog) {
  for (size_t pc = 0; pc < prog.code.size(); pc += instruction_size(&prog.code[pc])) {
    if (prog.code[pc] != OP_REPEAT) continue;
    first_characters rest = first_of(prog, pc + REPEAT_SIZE);
    if (rest.nullable) continue;
    unsigned filter = static_cast<unsigned>(tree.add_set(rest.chars));
    if (filter >= NO_SET) continue;
    prog.code[pc + 6] = filter & 0xff;
    prog.code[pc + 7] = static_cast<unsigned char>(filter >> 8);
    prog.code[pc + 8] = !rest.chars.meets(operand_set(prog, &prog.code[pc + 1]));
  }
  prog.sets = tree.sets; // the filters after the pattern's own sets
}

bool starts_with(const compiler_state &tree, int index, node_kind kind) {
  const pattern_node &n = tree.nodes[index];
  switch (n.kind) {
  case N_CAT:
    return n.child >= 0 && starts_with(tree, n.child, kind);
  case N_GROUP:
    return starts_with(tree, n.child, kind);
  case N_ALT:
    for (int c = n.child; c >= 0; c = tree.nodes[c].next)
      if (!starts_with(tree, c, kind)) return false;
    return true;
  case N_STAR:
    return kind == N_STAR && tree.nodes[n.child].kind == N_ANY;
  default:
    return n.kind == kind;
  }
}

// The characters every match begins with.
std::string leading_literal(const compiler_state &tree, int index) {
  const pattern_node &n = tree.nodes[index];
  if (n.kind == N_GROUP) return leading_literal(tree, n.child);
  if (n.kind != N_CAT || n.child < 0) return "";
  if (tree.nodes[n.child].kind == N_GROUP) return leading_literal(tree, n.child);
  std::string run;
  for (int c = n.child; c >= 0 && tree.nodes[c].kind == N_CHAR; c = tree.nodes[c].next)
    run += static_cast<char>(tree.nodes[c].value);
  return run;
}

// The longest run of characters that every match contains: runs in sequence at the top,
// inside groups and inside closures that take their operand at least once.
void longest_literal(const compiler_state &tree, int index, std::string &best) {
  const pattern_node &n = tree.nodes[index];
  if (n.kind == N_GROUP || n.kind == N_PLUS) {
    longest_literal(tree, n.child, best);
    return;
  }
  if (n.kind != N_CAT) return;
  std::string run;
  for (int c = n.child; c >= 0; c = tree.nodes[c].next) {
    if (tree.nodes[c].kind == N_CHAR) {
      run += static_cast<char>(tree.nodes[c].value);
      continue;
    }
    if (run.size() > best.size()) best = run;
    run.clear();
    longest_literal(tree, c, best);
  }
  if (run.size() > best.size()) best = run;
}

void analyse(compiler_state &tree, int root, regexp_program &prog) {
  analyse_closures(tree, prog);
  prog.anchored = starts_with(tree, root, N_BOL);
  prog.leads_with_any_closure = starts_with(tree, root, N_STAR);
  prog.prefix = leading_literal(tree, root);
  longest_literal(tree, root, prog.must);
  if (prog.must.size() <= prog.prefix.size()) prog.must.clear();
  first_characters first = first_of(prog, 0);
  prog.first_known = !first.nullable;
  for (unsigned c = 0; c < 256; c++) prog.first[c] = first.chars.has(c);
  prog.lead_closure = -1;
  size_t pc = 0;
  while (prog.code[pc] == OP_SAVE) pc += 2;
  if (prog.code[pc] == OP_REPEAT && prog.code[pc + 8] && !prog.code[pc + 5]) prog.lead_closure = static_cast<int>(pc);
}

// ---- The matcher ----

struct matcher {
  const regexp_program &prog;
  const unsigned char *code;
  const unsigned char *text;
  int32_t len;
  std::vector<regexp_choice> &stack;
  size_t stack_limit;
  int32_t caps[2 * NSUBEXP];
  int32_t lead_end;     // where the leading closure's run ended in the last try, or -1
  int64_t fuel;         // steps left before the budget is charged again
  int64_t borrowed = 0; // steps taken from the budget

  matcher(regexp_program &p, const char *t, int32_t length, int32_t from)
      : prog(p), code(p.code.data()), text(reinterpret_cast<const unsigned char *>(t)), len(length),
        stack(p.stack), stack_limit(std::max(MIN_STACK_LIMIT, 4 * static_cast<size_t>(length + 1))),
        fuel(FREE_STEPS + FREE_STEPS_PER_CHARACTER * (int64_t{length} - from + 1)) {}

  void step(int64_t n) {
    fuel -= n;
    if (fuel < 0) refuel();
  }
  // The free steps are spent: each further step costs one unit of the budget.
  void refuel() {
    int64_t owed = -fuel;
    if (owed >= eval_cost) {
      eval_cost = 0;
      eval_cost_exhausted();
    }
    int64_t take = std::min<int64_t>(eval_cost - 1, owed + REFUEL_STEPS);
    eval_cost -= static_cast<int>(take);
    borrowed += take;
    fuel += take;
  }
  // Gives back what was taken from the budget and not used.
  void settle() {
    int64_t unused = std::min(fuel, borrowed);
    if (unused > 0) eval_cost += static_cast<int>(unused);
  }

  void push(uint32_t what, int32_t pos, int32_t count = 0) {
    if (stack.size() >= stack_limit) fail("backtrack stack overflow");
    stack.push_back({what, pos, count});
  }
  bool filter_passes(const unsigned char *repeat, int32_t at) const {
    unsigned filter = read16(repeat + 6);
    return filter == NO_SET || (at < len && prog.sets[filter].has(text[at]));
  }
  unsigned jump_target(const unsigned char *at) const {
    unsigned target = read16(at + 1);
    if (target >= prog.code.size()) fail("corrupted pointers");
    return target;
  }
  int32_t count_run(const unsigned char *repeat, int32_t pos) const;
  bool backtrack(unsigned &pc, int32_t &pos);
  bool attempt(int32_t start);
  bool search(int32_t from);
};

// How many characters from pos the closure's operand matches, up to its maximum.
int32_t matcher::count_run(const unsigned char *repeat, int32_t pos) const {
  int32_t limit = repeat[5] ? std::min(len, pos + 1) : len;
  int32_t end = pos;
  switch (repeat[1]) {
  case OP_ANY:
    return limit - pos;
  case OP_CHAR:
    while (end < limit && text[end] == repeat[2]) end++;
    return end - pos;
  case OP_SET: {
    const charset &s = prog.sets[read16(repeat + 2)];
    while (end < limit && s.has(text[end])) end++;
    return end - pos;
  }
  }
  fail("internal foulup");
}

// Undoes capture records down to the newest choice point and takes it up: a SPLIT's other
// way, or a closure giving back characters. False when no choice is left.
bool matcher::backtrack(unsigned &pc, int32_t &pos) {
  while (!stack.empty()) {
    step(1);
    regexp_choice &c = stack.back();
    uint32_t kind = c.what & 0xffff0000u, address = c.what & 0xffffu;
    if (kind == C_RESTORE) {
      caps[address] = c.pos;
      stack.pop_back();
      continue;
    }
    if (kind == C_RESUME) {
      pc = address;
      pos = c.pos;
      stack.pop_back();
      return true;
    }
    const unsigned char *repeat = code + address;
    int32_t min = repeat[4], count = c.count - 1;
    while (count >= min && !filter_passes(repeat, c.pos + count)) count--;
    step(c.count - 1 - count);
    if (count < min) {
      stack.pop_back();
      continue;
    }
    pos = c.pos + count;
    pc = address + REPEAT_SIZE;
    if (count == min) stack.pop_back();
    else c.count = count;
    return true;
  }
  return false;
}

// One try at a match that starts at `start`.
bool matcher::attempt(int32_t start) {
  stack.clear();
  for (int i = 0; i < prog.capture_slots; i++) caps[i] = -1;
  lead_end = -1;
  unsigned pc = 0;
  int32_t pos = start;
  for (;;) {
    if (--fuel < 0) refuel();
    const unsigned char *at = code + pc;
    switch (*at) {
    case OP_MATCH:
      caps[0] = start;
      caps[1] = pos;
      return true;
    case OP_CHAR:
      if (pos < len && text[pos] == at[1]) {
        pos++;
        pc += 2;
        continue;
      }
      break;
    case OP_STRING: {
      int32_t n = static_cast<int32_t>(read16(at + 1));
      if (len - pos >= n && memcmp(text + pos, at + 3, n) == 0) {
        pos += n;
        pc += 3 + n;
        continue;
      }
      break;
    }
    case OP_ANY:
      if (pos < len) {
        pos++;
        pc++;
        continue;
      }
      break;
    case OP_SET:
      if (pos < len && prog.sets[read16(at + 1)].has(text[pos])) {
        pos++;
        pc += 3;
        continue;
      }
      break;
    case OP_BOL:
      if (pos == 0) {
        pc++;
        continue;
      }
      break;
    case OP_EOL:
      if (pos == len) {
        pc++;
        continue;
      }
      break;
    case OP_WORD_START:
      if (pos == 0 || (pos < len && !is_word_character(text[pos - 1]) && is_word_character(text[pos]))) {
        pc++;
        continue;
      }
      break;
    case OP_WORD_END:
      if (pos == len || (pos > 0 && is_word_character(text[pos - 1]) && !is_word_character(text[pos]))) {
        pc++;
        continue;
      }
      break;
    case OP_SAVE:
      // Without a choice point below, a failure ends the attempt: nothing to undo.
      if (!stack.empty()) push(C_RESTORE | at[1], caps[at[1]]);
      caps[at[1]] = pos;
      pc += 2;
      continue;
    case OP_JMP:
      pc = jump_target(at);
      continue;
    case OP_SPLIT:
      push(C_RESUME | jump_target(at), pos);
      pc += 3;
      continue;
    case OP_REPEAT: {
      int32_t most = count_run(at, pos), min = at[4];
      step(most);
      if (most < min) break;
      int32_t count = most;
      if (static_cast<int>(pc) == prog.lead_closure && pos == start) lead_end = pos + most;
      if (!at[8]) { // try the counts after which the rest can begin, the longest first
        while (count >= min && !filter_passes(at, pos + count)) count--;
        step(most - count);
        if (count < min) break;
        if (count > min) push(C_RETRY | pc, pos, count);
      }
      pos += count;
      pc += REPEAT_SIZE;
      continue;
    }
    default:
      fail("memory corruption");
    }
    if (!backtrack(pc, pos)) return false;
  }
}

// The first occurrence of `literal` in text[from, len), or -1.
int32_t find_literal(const unsigned char *text, int32_t from, int32_t len, const std::string &literal) {
  const unsigned char first = literal[0];
  const int32_t n = static_cast<int32_t>(literal.size());
  for (int32_t at = from; len - at >= n; at++) {
    const void *found = memchr(text + at, first, len - at - n + 1);
    if (!found) return -1;
    at = static_cast<int32_t>(static_cast<const unsigned char *>(found) - text);
    if (memcmp(text + at + 1, literal.data() + 1, n - 1) == 0) return at;
  }
  return -1;
}

// The leftmost match at or after `from`, trying only where one can start.
bool matcher::search(int32_t from) {
  if (prog.anchored) return from == 0 && attempt(0);
  if (!prog.must.empty() && find_literal(text, from, len, prog.must) < 0) return false;
  if (prog.leads_with_any_closure) return attempt(from);
  for (int32_t start = from; start <= len; start++) {
    if (!prog.prefix.empty()) {
      start = find_literal(text, start, len, prog.prefix);
      if (start < 0) return false;
    } else if (prog.first_known) {
      while (start < len && !prog.first[text[start]]) start++;
      if (start == len) return false;
    }
    if (attempt(start)) return true;
    if (lead_end > start) start = lead_end;
  }
  return false;
}

bool valid(const regexp *prog) { return prog->program && prog->program->magic == REGEXP_MAGIC; }

} // namespace

// ---- The interface ----

void regerror(const char *message) { add_message("ed: %s\n", message); }

regexp *regcomp(const char *pattern, int excompat) {
  if (!pattern) {
    regerror("NULL argument");
    return nullptr;
  }
  regexp_program *program = new regexp_program{};
  try {
    compiler_state tree;
    tree.p = reinterpret_cast<const unsigned char *>(pattern);
    tree.excompat = excompat != 0;
    int root = tree.parse_alternatives();
    if (*tree.p) fail(tree.at_close() ? "unmatched ()" : "junk on end");
    code_generator generator{tree, program->code};
    generator.generate(root);
    generator.emit(OP_MATCH);
    if (program->code.size() + sizeof(charset) * tree.sets.size() >= REGEXP_SIZE_LIMIT) fail("regexp too big");
    program->sets = tree.sets;
    program->capture_slots = 2 * (tree.groups + 1);
    analyse(tree, root, *program);
  } catch (const regexp_failure &failure) {
    delete program;
    regerror(failure.message);
    return nullptr;
  }
  program->magic = REGEXP_MAGIC;
  regexp *prog = new regexp{};
  prog->program = program;
  return prog;
}

void regfree(regexp *prog) {
  if (!prog) return;
  delete prog->program;
  delete prog;
}

int regexec(regexp *prog, const char *text) { return regexec_from(prog, text, 0); }

int regexec_from(regexp *prog, const char *text, size_t from) {
  if (!prog || !text) {
    regerror("NULL parameter");
    if (prog) prog->error = "NULL parameter";
    return 0;
  }
  prog->error = nullptr;
  if (!valid(prog)) {
    prog->error = "corrupted program";
    regerror(prog->error);
    return 0;
  }
  size_t len = strlen(text);
  if (from > len || len >= INT32_MAX) return 0;
  matcher m(*prog->program, text, static_cast<int32_t>(len), static_cast<int32_t>(from));
  bool found;
  try {
    found = m.search(static_cast<int32_t>(from));
  } catch (const regexp_failure &failure) {
    m.settle();
    prog->error = failure.message;
    regerror(failure.message);
    return 0;
  }
  m.settle();
  if (!found) return 0;
  for (int g = 0; g < NSUBEXP; g++) {
    bool took_part = 2 * g < prog->program->capture_slots && m.caps[2 * g] >= 0 && m.caps[2 * g + 1] >= 0;
    prog->startp[g] = took_part ? text + m.caps[2 * g] : nullptr;
    prog->endp[g] = took_part ? text + m.caps[2 * g + 1] : nullptr;
  }
  return 1;
}

char *regsub(regexp *prog, const char *source, char *dest, int size) {
  if (!prog || !source || !dest) {
    regerror("NULL parm to regsub");
    if (prog) prog->error = "NULL parm to regsub";
    return nullptr;
  }
  prog->error = nullptr;
  try {
    if (!valid(prog)) fail("damaged regexp fed to regsub");
    int n = 0;
    for (const char *s = source; *s; ) {
      char c = *s++;
      int group = -1;
      if (c == '&') group = 0;
      else if (c == '\\' && *s >= '0' && *s <= '9') group = *s++ - '0';
      else if (c == '\\' && (*s == '\\' || *s == '&')) c = *s++;
      if (group < 0) {
        if (n + 1 >= size) fail("line too long");
        dest[n++] = c;
        continue;
      }
      const char *start = prog->startp[group], *end = prog->endp[group];
      if (!start || !end) continue;
      if (end < start) fail("damaged match string");
      if (end - start >= size - n) fail("line too long");
      memcpy(dest + n, start, end - start);
      n += static_cast<int>(end - start);
    }
    if (n >= size) fail("line too long");
    dest[n] = '\0';
  } catch (const regexp_failure &failure) {
    if (size > 0) dest[0] = '\0';
    prog->error = failure.message;
    regerror(failure.message);
    return nullptr;
  }
  return dest;
}
