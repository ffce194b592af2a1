// Code generation for expressions and statements.
//
// Code is appended to the current block while the grammar reads the source. Only three
// things are ever moved: an assignment's target goes behind its right side (so the right
// side is evaluated first), a loop's test goes behind its body, and the case table of a
// switch is built from its labels when the switch closes.
#include "compiler/codegen.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/compiler.h"
#include "compiler/compiler_shared.h"
#include "compiler/efun_defs.h"
#include "compiler/instrs.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "core/config.h"
#include "core/debug.h"
#include "core/main.h"
#include "core/malloc.h"
#include "interpreter/interpret.h"
#include "values/mstring.h"
#include "values/stralloc.h"
#include "world/master.h"

// The memory area that every emitter appends to and reads from; block(), code_size() and code_at()
// all go through it, and reset_codegen_state sets it back to A_PROGRAM.
int current_block = A_PROGRAM;

namespace {

// The remembering emitter's memory: the offset of the last remembered one-byte
// instruction, and the extent of a number literal ending the code.
int last_instr = -1;
// Set by ins_number once a number literal is complete; discard_value uses them to delete a literal
// statement outright. Every raw append calls forget(), so they stay set only while the literal is
// still the very end of the code.
int literal_start = -1, literal_end = -1;

// Pushed once per argument by add_arg_type; a call reads its last n entries and pops them, so the
// arguments of a nested call sit above those of the call around it.
std::vector<uint16_t> arg_types; // types of the arguments of the calls being compiled

// ---- Loops and switches ----

enum construct_kind { IN_NOTHING, IN_LOOP, IN_SWITCH };

// The enclosing loop's state, saved by start_loop and put back by end_loop, so that break and
// continue always patch the innermost loop's chains.
struct loop_frame {
  int break_chain, continue_chain, switches_in_loop;
  construct_kind innermost;
};
// Past this depth start_loop reports an error but still pushes a frame, so end_loop's pop stays
// matched.
constexpr size_t MAX_LOOP_NESTING = 200;
std::vector<loop_frame> loop_frames;
// Each break or continue jump's operand holds the previous head of its chain, and the head is the
// newest operand's offset; 0 ends a chain. An operand always follows an instruction byte, so it
// never lies at offset 0.
int break_chain, continue_chain; // placeholders of the innermost loop, chained
// Counts switches opened since the innermost loop began; continue_statement pops that many
// break-stack entries before jumping out of them.
int switches_in_loop;            // switches opened since the innermost loop began
// Decides what break emits: F_BREAK inside a switch, a chained jump inside a loop, an error
// elsewhere.
construct_kind innermost = IN_NOTHING;

// Code cut out of the block to be appended later, together with whether a trailing `!` was taken
// off it.
struct set_aside {
  std::vector<unsigned char> code;
  bool inverted; // a trailing `!` was removed: branch on zero
};
// A while pushes its condition; a for pushes its condition and then its increment, so end_for pops
// the increment first.
std::vector<set_aside> aside; // loop tests and increments waiting for the body

// A range adds two entries: the lower bound with offset 1 and the upper bound with the real code
// offset. `empty` marks the slots heap_drain has already taken out.
struct case_entry {
  intptr_t key; // the value, or the address of a string label's shared string
  int offset;   // code offset, or 1 for the lower bound of a range
  int line;
  bool empty;
  int index; // a string label's index in the string table (-1 for the label 0)
};

// int_start and string_start are where this switch's entries begin in the heaps shared by nested
// switches. The header it patches lies at position + 1 (table kind), + 2 (table offset), + 4 (end
// of the table) and + 6 (default offset).
struct switch_frame {
  int position; // offset of the switch instruction
  size_t int_start, string_start;
  int zero_label; // code offset of `case 0`, or -1
  int zero_line;
  bool has_default, has_string, has_nonzero;
  construct_kind saved_innermost;
};
// Each switch keeps its cases as a heap from its own base to the end of the vector; an inner
// switch's entries are above its outer switch's and are cut off when the inner one ends.
std::vector<switch_frame> switches;
std::vector<case_entry> int_heap, string_heap;
// Each open switch takes two break-stack slots; max_break_need is the deepest seen, e.g. 4 for two
// nested switches.
int current_break_stack_need, max_break_need;

// Result variables of sscanf and parse_command: where each one's code lies.
std::vector<std::pair<int, int>> result_var_code;
// For each sscanf or parse_command being compiled, the index in result_var_code where its
// variables begin, so nested ones keep separate lists.
std::vector<size_t> result_var_marks;

mem_area &block() { return areas[current_block]; }

// Called after every append or rewrite, so that the remembered instruction and literal extent only
// ever describe code that still ends the block.
void forget() {
  last_instr = -1;
  literal_start = literal_end = -1;
}

// Drops everything from `offset` on; used when folding replaces operands already emitted.
void truncate_code(int offset) {
  block().current_size = static_cast<size_t>(offset);
  forget();
}

// Records the offset after ins_f_byte returns, because ins_f_byte itself calls forget().
void ins_f_byte_remember(int instruction) {
  int at = code_size();
  ins_f_byte(instruction);
  last_instr = at;
}

// Type checks run only while exact_types is nonzero.
bool strict() { return exact_types != 0; }
// Keeps the basic type and the array and bad flags, dropping any other modifier bits.
int plain(int type) { return type & (TYPE_MOD_MASK | MOD_ARRAY | MOD_BAD); }
bool int_like(int type) { return plain(type) == TYPE_NUMBER || plain(type) == TYPE_ANY; }
bool numeric(int type) { return int_like(type) || plain(type) == TYPE_REAL; }
bool is_array(int type) { return (type & MOD_ARRAY) != 0; }

// A plain value: no lvalue kind and an end of 0, since only lvalues need their end.
expr_value value_at(int start, int type, bool is_const = false) {
  return expr_value{static_cast<uint16_t>(type), is_const, LV_NONE, start, 0};
}

// Whether [from, to) lies in the code. After a syntax error the parser may hand back
// values whose code was never emitted; such a compilation fails anyway, but must not
// touch memory outside the code.
bool in_code(int from, int to) { return 0 <= from && from <= to && to <= code_size(); }

// ---- Reading constants back (for folding) ----

bool read_number(int offset, int32_t *n) {
  // Checks that the opcode and its operand bytes lie in the code before reading them: F_NUMBER
  // needs 5 bytes, F_BYTE and F_NBYTE 2.
  const unsigned char *p = code_at(offset);
  int room = code_size() - offset;
  if (!in_code(offset, code_size()) || room < 1 || (p[0] == F_NUMBER && room < 5) ||
      ((p[0] == F_BYTE || p[0] == F_NBYTE) && room < 2)) {
    yyerror("Internal error in read_number.");
    *n = 0;
    return false;
  }
  switch (p[0]) {
  case F_CONST0: *n = 0; return true;
  case F_CONST1: *n = 1; return true;
  // F_BYTE holds 2..255 unsigned, and F_NBYTE holds the magnitude of -1..-255; e.g. -7 is F_NBYTE
  // 7.
  case F_BYTE: *n = p[1]; return true;
  case F_NBYTE: *n = -static_cast<int32_t>(p[1]); return true;
  case F_NUMBER: *n = read_i32(p + 1); return true;
  }
  yyerror("Internal error in read_number.");
  *n = 0;
  return false;
}

// An F_REAL opcode followed by the float's 4 bytes.
float read_real(int offset) {
  const unsigned char *p = code_at(offset);
  if (in_code(offset, offset + 5) && p[0] == F_REAL) return read_float(p + 1);
  yyerror("Internal error in read_real.");
  return 0;
}

// An F_STRING opcode followed by a 2-byte string table index.
int read_string(int offset) {
  const unsigned char *p = code_at(offset);
  if (in_code(offset, offset + 3) && p[0] == F_STRING) return read_u16(p + 1);
  yyerror("Internal error in read_string.");
  return 0;
}

// Mixed counts as well, because a literal 0 is typed mixed by number_literal.
bool is_constant_number(const expr_value &e) { return e.is_const && int_like(e.type); }
bool is_constant_real(const expr_value &e) { return e.is_const && plain(e.type) == TYPE_REAL; }
bool is_constant_string(const expr_value &e) { return e.is_const && plain(e.type) == TYPE_STRING; }
bool is_literal_zero(const expr_value &e) {
  int32_t n;
  return is_constant_number(e) && read_number(e.start, &n) && n == 0;
}

// Keeps the low 32 bits as a two's complement value; e.g. 2147483648 becomes -2147483648.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Overwrites the operands' code with the result literal. The result is typed number even when it
// is 0, unlike a literal 0, which is typed mixed.
expr_value folded_number(int start, int32_t n) {
  truncate_code(start);
  expr_value e = number_literal(n);
  e.type = TYPE_NUMBER;
  return e;
}

expr_value folded_real(int start, float f) {
  truncate_code(start);
  return real_literal(f);
}

// Moves the code from `from` to the end down to `to` (dropping what lies between).
void drop_code(int to, int from) {
  if (!in_code(to, from)) return;
  mem_area &a = block();
  memmove(a.block + to, a.block + from, a.current_size - static_cast<size_t>(from));
  a.current_size -= static_cast<size_t>(from - to);
  forget();
}

// ---- Branches ----

// Removes a trailing `!` left by the condition; true when it did (invert the branch).
bool take_trailing_not() {
  // Only when the remembered instruction is the last byte of the code, i.e. the `!` was emitted
  // last and nothing followed it; removing it lets the caller branch on the opposite sense
  // instead.
  if (last_instr >= 0 && last_instr == code_size() - 1 && *code_at(last_instr) == F_NOT) {
    truncate_code(last_instr);
    return true;
  }
  return false;
}

// The operand is the distance from the operand's own offset back to the target; e.g. the opcode at
// 40 puts the operand at 41, and a target of 10 gives 31.
void ins_backward_branch(int instruction, int target) {
  ins_f_byte(instruction);
  ins_short(code_size() - target);
}

// Reads the next link before overwriting it with the absolute target.
void patch_chain(int chain, int target) {
  while (chain) {
    int next = read_u16(code_at(chain));
    upd_short(chain, target);
    chain = next;
  }
}

// Appends a loop test set aside earlier, then the backward branch to the body, applying
// the loop shortcuts.
void append_loop_test(const set_aside &test, int body, bool allow_while_dec) {
  // Shortcuts apply only to an uninverted test: `local < local` (5 bytes) and `local < F_NUMBER
  // constant` (8 bytes) turn their first byte into F_LOOP_COND, keeping the rest. A limit small
  // enough for F_BYTE does not match the 8-byte form. A `local--` test turns into F_WHILE_DEC, in
  // while loops only.
  std::vector<unsigned char> c = test.code;
  if (!test.inverted) {
    bool local_limit = c.size() == 5 && c[0] == F_LOCAL && c[2] == F_LOCAL && c[4] == F_LT;
    bool number_limit = c.size() == 8 && c[0] == F_LOCAL && c[2] == F_NUMBER && c[7] == F_LT;
    if (local_limit || number_limit)
      c[0] = F_LOOP_COND;
    else if (allow_while_dec && c.size() == 3 && c[0] == F_PUSH_LOCAL_VARIABLE_LVALUE &&
             c[2] == F_POST_DEC)
      c[0] = F_WHILE_DEC;
  }
  if (!c.empty()) add_to_area(current_block, c.data(), c.size());
  forget();
  // An inverted test came from `!x`, so the loop repeats while x is zero.
  ins_backward_branch(test.inverted ? F_BBRANCH_WHEN_ZERO : F_BBRANCH_WHEN_NON_ZERO, body);
}

// The trailing `!` is taken off before copying, so the cut code never contains it. A start outside
// the code gives an empty piece that still records the inversion.
set_aside cut_code(int start, bool check_not) {
  set_aside piece;
  piece.inverted = check_not && take_trailing_not();
  if (!in_code(start, code_size())) return piece;
  piece.code.assign(code_at(start), code_at(start) + (code_size() - start));
  truncate_code(start);
  return piece;
}

// ---- Switch tables ----

bool key_less(const case_entry &a, const case_entry &b, bool strings) {
  // String keys compare as unsigned addresses of the shared strings, the order in which string
  // tables are searched.
  if (strings) return static_cast<uintptr_t>(a.key) < static_cast<uintptr_t>(b.key);
  return a.key < b.key;
}

// A min-heap laid out from `base`; the new entry sifts up while it is smaller than its parent.
void heap_insert(std::vector<case_entry> &heap, size_t base, case_entry e, bool strings) {
  heap.push_back(e);
  size_t i = heap.size() - 1 - base;
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!key_less(heap[base + i], heap[base + parent], strings)) break;
    std::swap(heap[base + i], heap[base + parent]);
    i = parent;
  }
}

// Takes the entries out in ascending key order: the top leaves a hole that the smaller
// child fills, down to a leaf.
std::vector<case_entry> heap_drain(std::vector<case_entry> &heap, size_t base, bool strings) {
  std::vector<case_entry> sorted;
  size_t n = heap.size() - base;
  case_entry *h = heap.data() + base;
  // Stops at an empty root: each round leaves one leaf marked empty, so after n rounds every slot
  // is empty. The slots stay in the vector until end_switch resizes it.
  while (n > 0 && !h[0].empty) {
    sorted.push_back(h[0]);
    size_t i = 0;
    for (;;) {
      size_t l = 2 * i + 1, r = l + 1;
      bool has_l = l < n && !h[l].empty, has_r = r < n && !h[r].empty;
      if (!has_l && !has_r) break;
      // On equal keys the left child is taken.
      size_t child = !has_r || (has_l && !key_less(h[r], h[l], strings)) ? l : r;
      h[i] = h[child];
      i = child;
    }
    h[i].empty = true;
  }
  return sorted;
}

// Gives floor(log2(count)): 1 gives 0, 5 gives 2, 8 gives 3.
int size_class(size_t count) {
  int c = 0;
  while (count > 1) {
    count >>= 1;
    c++;
  }
  return c;
}

} // namespace

// ---- Emitting ----

int code_size() { return static_cast<int>(block().current_size); }
// Offsets index the current block, so a value's offsets are only meaningful in the block it was
// emitted in.
unsigned char *code_at(int offset) { return reinterpret_cast<unsigned char *>(block().block) + offset; }

void ins_byte(int b) {
  unsigned char c = static_cast<unsigned char>(b);
  add_to_area(current_block, &c, 1);
  forget();
}

void ins_short(int v) {
  unsigned char bytes[2];
  write_u16(bytes, static_cast<uint16_t>(v));
  add_to_area(current_block, bytes, 2);
  forget();
}

static void ins_long(int32_t v) {
  unsigned char bytes[4];
  write_i32(bytes, v);
  add_to_area(current_block, bytes, 4);
  forget();
}

// encode_instruction writes one or two bytes and returns the count.
void ins_f_byte(int instruction) {
  unsigned char bytes[2];
  // Each size a constant, so that the copy is a store rather than a call.
  if (encode_instruction(instruction, bytes) == 1)
    add_to_area(current_block, bytes, 1);
  else
    add_to_area(current_block, bytes, 2);
  forget();
}

// Picks the shortest encoding: 0 and 1 as single remembered opcodes, 2..255 as F_BYTE, -1..-255 as
// F_NBYTE, and anything else as F_NUMBER with 4 bytes; e.g. 300 takes 5 bytes and -255 takes 2.
// The extent is recorded last, after the appends have cleared it.
void ins_number(int32_t n) {
  int start = code_size();
  if (n == 0) {
    ins_f_byte_remember(F_CONST0);
  } else if (n == 1) {
    ins_f_byte_remember(F_CONST1);
  } else if (n >= 2 && n <= 255) {
    ins_f_byte(F_BYTE);
    ins_byte(n);
  } else if (n < 0 && n >= -255) {
    ins_f_byte(F_NBYTE);
    ins_byte(-n);
  } else {
    ins_f_byte(F_NUMBER);
    ins_long(n);
  }
  literal_start = start;
  literal_end = code_size();
}

// Stores the float's bit pattern as a little-endian 4-byte operand.
void ins_real(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  ins_f_byte(F_REAL);
  ins_long(static_cast<int32_t>(bits));
}

// Overwrites two bytes already emitted, so it does not disturb the remembered state.
void upd_short(int offset, int value) { write_u16(code_at(offset), static_cast<uint16_t>(value)); }

// ---- Literals and lvalues ----

expr_value number_literal(int32_t n) {
  int start = code_size();
  ins_number(n);
  // A literal 0 is typed mixed and every other number is typed number; both are marked constant
  // for folding.
  return value_at(start, n == 0 ? TYPE_ANY : TYPE_NUMBER, true);
}

expr_value real_literal(float f) {
  int start = code_size();
  ins_real(f);
  return value_at(start, TYPE_REAL, true);
}

expr_value string_literal(const char *text) { return string_constant(store_prog_string(text)); }

// The F_STRING opcode followed by the string table index.
expr_value string_constant(int index) {
  int start = code_size();
  ins_f_byte(F_STRING);
  ins_short(index);
  return value_at(start, TYPE_STRING, true);
}

expr_value global_lvalue(const char *name) {
  int start = code_size();
  int index = verify_declared(name);
  int type = TYPE_ANY;
  // After reporting an undeclared variable, index 0 is used so the lvalue still has its usual
  // shape; its type stays mixed.
  if (index < 0) {
    yyerrorf("Variable %s not declared !", name);
    index = 0;
  } else {
    type = plain(reinterpret_cast<variable *>(areas[A_VARIABLES].block)[index].type);
  }
  ins_f_byte(F_PUSH_IDENTIFIER_LVALUE);
  ins_byte(index);
  return expr_value{static_cast<uint16_t>(type), false, LV_GLOBAL, start, code_size()};
}

expr_value local_lvalue(int index) {
  int start = code_size();
  ins_f_byte(F_PUSH_LOCAL_VARIABLE_LVALUE);
  ins_byte(index);
  // The type comes from the local's declared type, unmodified by plain().
  return expr_value{type_of_locals[index], false, LV_LOCAL, start, code_size()};
}

expr_value indexed_lvalue(const expr_value &subject, const expr_value &index) {
  // The result type is number when indexing a string or buffer, the element type for an array, and
  // mixed otherwise. The lvalue starts at the subject, because its code is subject, index, then
  // the push.
  int t = plain(subject.type);
  if (strict()) {
    bool ok = is_array(t) || t == TYPE_STRING || t == TYPE_BUFFER || t == TYPE_ANY ||
              t == TYPE_MAPPING || t == TYPE_FUNCTION;
    if (!ok) yyerror("Bad type to indexed value");
    // A mapping (or a value that may be one) takes keys of any type.
    bool keyed = t == TYPE_MAPPING || t == TYPE_ANY || t == TYPE_FUNCTION;
    if (!keyed && !int_like(index.type)) yyerror("Bad type of index");
  }
  int type = TYPE_ANY;
  if (t == TYPE_STRING || t == TYPE_BUFFER)
    type = TYPE_NUMBER;
  else if (is_array(t))
    type = t & ~MOD_ARRAY;
  ins_f_byte(F_PUSH_INDEXED_LVALUE);
  return expr_value{static_cast<uint16_t>(type), false, LV_INDEXED, subject.start, code_size()};
}

expr_value range_value(const expr_value &subject, const expr_value &from, const expr_value &to) {
  int t = plain(subject.type);
  if (strict()) {
    if (!(is_array(t) || t == TYPE_STRING || t == TYPE_BUFFER || t == TYPE_ANY))
      yyerror("Bad type of argument used for range");
    if (!int_like(from.type) || !int_like(to.type)) yyerror("Bad type of index");
  }
  ins_f_byte(F_RANGE);
  // A range of an array, string or buffer keeps the subject's type; anything else gives mixed.
  int type = (is_array(t) || t == TYPE_STRING || t == TYPE_BUFFER) ? t : TYPE_ANY;
  return expr_value{static_cast<uint16_t>(type), false, LV_RANGE, subject.start, code_size()};
}

expr_value lvalue_as_value(const expr_value &lv) {
  // After a syntax error, an lvalue whose code is not in the block becomes an empty mixed value at
  // the end of the code.
  if (num_parse_error && !in_code(lv.start, code_size())) return value_at(code_size(), TYPE_ANY);
  expr_value e = lv;
  e.kind = LV_NONE;
  if (lv.kind == LV_RANGE) return e;
  int size = code_size();
  // Rewrites the closing push-lvalue opcode in place into the matching push-value opcode, e.g.
  // F_PUSH_LOCAL_VARIABLE_LVALUE i into F_LOCAL i, two bytes from the end. A range already pushes
  // a value and is left as it is.
  if (lv.kind == LV_GLOBAL && size >= 2 && *code_at(size - 2) == F_PUSH_IDENTIFIER_LVALUE)
    *code_at(size - 2) = F_IDENTIFIER;
  else if (lv.kind == LV_LOCAL && size >= 2 && *code_at(size - 2) == F_PUSH_LOCAL_VARIABLE_LVALUE)
    *code_at(size - 2) = F_LOCAL;
  else if (lv.kind == LV_INDEXED && size >= 1 && *code_at(size - 1) == F_PUSH_INDEXED_LVALUE)
    *code_at(size - 1) = F_INDEX;
  else if (!num_parse_error) // after a syntax error anything may be at the end
    fatal("Should be a push at this point !\n");
  forget();
  return e;
}

// ---- Assignment ----

expr_value assignment(const expr_value &lv, int op, const expr_value &rhs) {
  int lt = plain(lv.type), rt = plain(rhs.type);
  // Under strict types `string += number` is allowed even though the types differ.
  if (strict() && !compatible_types(lv.type, rhs.type) &&
      !(op == F_ADD_EQ && lt == TYPE_STRING && rt == TYPE_NUMBER))
    type_error("Bad assignment. Rhs", rhs.type);
  // The conversion goes right after the right side, before the target's code is moved behind both.
  if (lt == TYPE_REAL && rt == TYPE_NUMBER) ins_f_byte_remember(F_TO_FLOAT);
  if (lt == TYPE_NUMBER && rt == TYPE_REAL) ins_f_byte_remember(F_TO_INT);
  // The target's code moves behind the right side, so that the right side runs first.
  if (in_code(lv.start, lv.end))
    std::rotate(code_at(lv.start), code_at(lv.end), code_at(code_size()));
  forget();
  // Remembered so that discard_value can turn F_ASSIGN and F_ADD_EQ into their void forms when the
  // result is unused.
  ins_f_byte_remember(op);
  return value_at(lv.start, lv.type);
}

expr_value increment(int op, const expr_value &lv) {
  int t = plain(lv.type);
  if (strict() && t != TYPE_NUMBER && t != TYPE_REAL && t != TYPE_ANY)
    yyerror(op == F_PRE_INC || op == F_POST_INC ? "Bad argument to ++" : "Bad argument to --");
  // Remembered so that discard_value can turn an unused ++ or -- into F_INC or F_DEC.
  ins_f_byte_remember(op);
  // Mixed operands count as numbers for the result type.
  return value_at(lv.start, (t == TYPE_NUMBER || t == TYPE_ANY) ? TYPE_NUMBER : TYPE_REAL);
}

// ---- Operators ----

namespace {

const char *operator_name(int op) {
  switch (op) {
  case F_OR: return "|";
  case F_XOR: return "^";
  case F_AND: return "&";
  case F_LSH: return "<<";
  case F_RSH: return ">>";
  case F_SUBTRACT: return "-";
  case F_MULTIPLY: return "*";
  case F_MOD: return "%";
  case F_DIVIDE: return "/";
  }
  return "?";
}

// "Bad argument number N to 'op'" unless each operand passes.
void check_operands(int op, const expr_value &a, const expr_value &b, bool (*ok)(int)) {
  if (!strict()) return;
  if (!ok(a.type)) yyerrorf("Bad argument number 1 to '%s'", operator_name(op));
  if (!ok(b.type)) yyerrorf("Bad argument number 2 to '%s'", operator_name(op));
}

bool numeric_or_array(int type) { return numeric(type) || is_array(type); }

int32_t fold_int(int op, int32_t x, int32_t y) {
  // Add, subtract and multiply work on unsigned copies and wrap, so 2147483647 + 1 folds to
  // -2147483648 instead of overflowing a signed int.
  uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  switch (op) {
  case F_OR: return x | y;
  case F_XOR: return x ^ y;
  case F_AND: return x & y;
  case F_ADD: return wrap(static_cast<int64_t>(ux + uy));
  case F_SUBTRACT: return wrap(static_cast<int64_t>(ux - uy));
  case F_MULTIPLY: return wrap(static_cast<int64_t>(ux * uy));
  // A zero divisor folds to 0; a divisor of -1 gives 0 for % and negation for /, so -2147483648 /
  // -1 folds to -2147483648.
  case F_MOD: return y == 0 || y == -1 ? 0 : x % y;
  case F_DIVIDE: return y == 0 ? 0 : y == -1 ? wrap(static_cast<int64_t>(0u - ux)) : x / y;
  }
  return 0;
}

// Both operands are number constants: their code gives way to the folded result.
expr_value fold_numbers(int op, const expr_value &a, const expr_value &b) {
  int32_t x, y;
  read_number(a.start, &x);
  read_number(b.start, &y);
  // a's code comes before b's, so cutting at a.start removes both operands before the result is
  // emitted.
  return folded_number(a.start, fold_int(op, x, y));
}

// A number constant is read back and converted, for folding mixed real and number constants.
float as_float(const expr_value &e) {
  if (is_constant_real(e)) return read_real(e.start);
  int32_t n;
  read_number(e.start, &n);
  return static_cast<float>(n);
}

} // namespace

expr_value binary_op(int op, const expr_value &a, const expr_value &b) {
  // Both operands' code is already emitted, a before b, so every result value starts at a.start.
  int at = plain(a.type), bt = plain(b.type);
  bool both_ints = is_constant_number(a) && is_constant_number(b);
  switch (op) {
  case F_OR:
  case F_XOR:
  case F_AND:
    // Under strict types both operands must be integer-like, except for `&` between two arrays.
    if (strict() && !(op == F_AND && is_array(at) && is_array(bt))) {
      if (!int_like(at)) yyerrorf("Bad argument 1 to %s", operator_name(op));
      if (!int_like(bt)) yyerrorf("Bad argument 2 to %s", operator_name(op));
    }
    if (both_ints) {
      return fold_numbers(op, a, b);
    }
    ins_f_byte(op);
    return value_at(a.start, TYPE_NUMBER);

  case F_EQ:
  case F_NE:
    if (strict() && at != bt && at != TYPE_ANY && bt != TYPE_ANY &&
        ((at & 7) == 0 || (bt & 7) == 0)) {
      type_error(op == F_EQ ? "== always false because of incompatible types"
                            : "!= always true because of incompatible types",
                 a.type);
      type_error("\t\t\t       compared to", b.type);
    }
    ins_f_byte(op);
    return value_at(a.start, TYPE_NUMBER);

  case F_LT:
  case F_LE:
  case F_GT:
  case F_GE:
    ins_f_byte(op);
    return value_at(a.start, TYPE_NUMBER);

  case F_LSH:
  case F_RSH:
    check_operands(op, a, b, int_like);
    ins_f_byte(op);
    return value_at(a.start, TYPE_NUMBER);

  case F_ADD:
    // `0 + x` with x a number or real drops the 0's code and moves x down to where it began.
    if (is_literal_zero(a) && (bt == TYPE_NUMBER || bt == TYPE_REAL)) {
      drop_code(a.start, b.start);
      expr_value e = b;
      e.start = a.start;
      return e;
    }
    // `x + 0` with x a number or real just cuts off the trailing 0.
    if (is_literal_zero(b) && (at == TYPE_NUMBER || at == TYPE_REAL)) {
      truncate_code(b.start);
      return a;
    }
    if (both_ints) {
      return fold_numbers(op, a, b);
    }
    // Two string constants become one joined string constant, replacing both F_STRING operands.
    if (is_constant_string(a) && is_constant_string(b)) {
      int index = join_prog_strings(read_string(a.start), read_string(b.start));
      truncate_code(a.start);
      return string_constant(index);
    }
    // Real constants fold only with each other here; a number added to a real stays code.
    if (is_constant_real(a) && is_constant_real(b))
      return folded_real(a.start, read_real(a.start) + read_real(b.start));
    ins_f_byte(op);
    return value_at(a.start, at == bt ? at : TYPE_ANY);

  case F_SUBTRACT: {
    check_operands(op, a, b, numeric_or_array);
    if (both_ints) {
      return fold_numbers(op, a, b);
    }
    if (is_literal_zero(b)) {
      truncate_code(b.start);
      return a;
    }
    ins_f_byte(op);
    int type;
    // Two arrays give a mixed array; one array with a number is reported only when both operands
    // otherwise pass as numbers or arrays.
    if (is_array(at) && is_array(bt)) {
      type = TYPE_ANY | MOD_ARRAY;
    } else {
      if (is_array(at) != is_array(bt) && strict() && numeric_or_array(at) && numeric_or_array(bt))
        yyerror("Arguments to '-' don't match");
      // Basic types with bit 0 or bit 3 set: void, string, mapping, float, buffer, mixed.
      int ba = at & TYPE_MOD_MASK, bb = bt & TYPE_MOD_MASK;
      if ((ba & 9) || (bb & 9))
        type = TYPE_ANY;
      else if (ba == TYPE_NUMBER && bb == TYPE_NUMBER)
        type = TYPE_NUMBER;
      else
        type = TYPE_REAL;
    }
    return value_at(a.start, type);
  }

  case F_MULTIPLY:
    // Two mappings skip the numeric checks and give a mapping.
    if (at == TYPE_MAPPING && bt == TYPE_MAPPING) {
      ins_f_byte(op);
      return value_at(a.start, TYPE_MAPPING);
    }
    check_operands(op, a, b, numeric);
    if (both_ints) {
      return fold_numbers(op, a, b);
    }
    // Any mix of number and real constants folds to a real; e.g. 2 * 1.5 folds to 3.0.
    if ((is_constant_real(a) || is_constant_number(a)) && (is_constant_real(b) || is_constant_number(b)))
      return folded_real(a.start, as_float(a) * as_float(b));
    ins_f_byte(op);
    return value_at(a.start, int_like(at) && int_like(bt) ? TYPE_NUMBER : TYPE_REAL);

  case F_MOD:
    check_operands(op, a, b, int_like);
    // A literal 0 divisor is reported and the operator is still emitted, so nothing is folded.
    if (is_literal_zero(b)) {
      yyerror("Modulo by zero constant");
    } else if (both_ints) {
      return fold_numbers(op, a, b);
    }
    ins_f_byte(op);
    return value_at(a.start, TYPE_NUMBER);

  case F_DIVIDE: {
    check_operands(op, a, b, numeric);
    // A real constant 0.0 counts as a zero divisor too.
    bool zero = is_literal_zero(b) || (is_constant_real(b) && read_real(b.start) == 0.0f);
    if (zero) {
      yyerror("Divide by zero in constant");
    } else if (both_ints) {
      return fold_numbers(op, a, b);
    } else if ((is_constant_real(a) || is_constant_number(a)) &&
               (is_constant_real(b) || is_constant_number(b))) {
      return folded_real(a.start, as_float(a) / as_float(b));
    }
    ins_f_byte(op);
    return value_at(a.start, int_like(at) && int_like(bt) ? TYPE_NUMBER : TYPE_REAL);
  }
  }
  // Any other operator is emitted as it is with a mixed result.
  ins_f_byte(op);
  return value_at(a.start, TYPE_ANY);
}

expr_value unary_op(int op, const expr_value &e) {
  int t = plain(e.type);
  switch (op) {
  case F_NOT:
    // Folds `!n` for a number constant; e.g. !5 gives 0. Otherwise F_NOT is remembered so a branch
    // can absorb it.
    if (is_constant_number(e)) {
      int32_t n;
      read_number(e.start, &n);
      return folded_number(e.start, !n);
    }
    ins_f_byte_remember(F_NOT);
    return value_at(e.start, TYPE_NUMBER);
  case F_COMPL:
    if (strict() && !int_like(t)) yyerror("Bad argument to ~");
    if (is_constant_number(e)) {
      int32_t n;
      read_number(e.start, &n);
      return folded_number(e.start, ~n);
    }
    ins_f_byte(F_COMPL);
    return value_at(e.start, TYPE_NUMBER);
  default: // unary minus
    if (strict() && !numeric(t)) yyerror("Bad argument to unary '-'");
    if (is_constant_number(e)) {
      int32_t n;
      read_number(e.start, &n);
      // Negation wraps, so -(-2147483648) stays -2147483648.
      return folded_number(e.start, wrap(-static_cast<int64_t>(n)));
    }
    if (is_constant_real(e)) return folded_real(e.start, -read_real(e.start));
    ins_f_byte(F_NEGATE);
    return value_at(e.start, (t == TYPE_NUMBER || t == TYPE_ANY) ? TYPE_NUMBER : TYPE_REAL);
  }
}

expr_value cast(int type, const expr_value &e) {
  // Under strict types only a mixed or unknown value may be cast, unless the cast is to void.
  if (strict() && plain(e.type) != TYPE_ANY && e.type != TYPE_UNKNOWN && type != TYPE_VOID)
    type_error("Casts are only legal for type mixed, or when unknown", e.type);
  expr_value r = e;
  r.type = static_cast<uint16_t>(type);
  return r;
}

void discard_value() {
  int size = code_size();
  // A literal that still ends the code is deleted outright, so a statement `5;` emits nothing.
  if (literal_end == size && literal_start >= 0) {
    truncate_code(literal_start);
    return;
  }
  // An assignment or increment that was emitted last gets its void form, which leaves nothing on
  // the stack; anything else is followed by F_POP.
  if (last_instr >= 0 && last_instr == size - 1) {
    unsigned char *last = code_at(last_instr);
    switch (*last) {
    case F_PRE_INC:
    case F_POST_INC:
      *last = F_INC;
      forget();
      return;
    case F_PRE_DEC:
    case F_POST_DEC:
      *last = F_DEC;
      forget();
      return;
    case F_ADD_EQ:
      *last = F_VOID_ADD_EQ;
      forget();
      return;
    case F_ASSIGN:
      *last = F_VOID_ASSIGN;
      forget();
      return;
    }
  }
  ins_f_byte(F_POP);
}

int branch_on_condition(bool) {
  // `if (!x)` loses its F_NOT and branches when x is non-zero instead. The returned operand offset
  // is patched by patch_forward once the target is known.
  bool inverted = take_trailing_not();
  ins_f_byte(inverted ? F_BRANCH_WHEN_NON_ZERO : F_BRANCH_WHEN_ZERO);
  int placeholder = code_size();
  ins_short(0);
  return placeholder;
}

// A forward jump now lands at the end of the code: what lies before it is no longer the
// tail of every path here, so nothing may be folded into it (a trailing `!` into the
// branch of an if, a literal into an operator).
void patch_forward(int operand_offset) {
  // A forward operand is relative to itself; e.g. an operand at 50 with the code ending at 70 gets
  // 20.
  upd_short(operand_offset, code_size() - operand_offset);
  forget();
}

// Emits the jump over the else part, points the condition's branch just past that jump, and hands
// back the jump's operand for the end to patch.
void start_conditional_rest(int *placeholder) {
  ins_f_byte(F_BRANCH);
  int past = code_size();
  ins_short(0);
  patch_forward(*placeholder);
  *placeholder = past;
}

expr_value conditional_expr(const expr_value &cond, const expr_value &a, const expr_value &b) {
  if (strict() && !compatible_types(a.type, b.type)) {
    type_error("Different types in ?: expr", a.type);
    type_error("                      and ", b.type);
  }
  int at = plain(a.type);
  // When the first branch is mixed or an array, the second branch's type is used.
  int type = (at == TYPE_ANY || is_array(at)) ? b.type : a.type;
  return value_at(cond.start, type);
}

// `op` is emitted with a zero operand that end_logical later points past the right operand.
int start_logical(int op) {
  ins_f_byte(op);
  int placeholder = code_size();
  ins_short(0);
  return placeholder;
}

expr_value end_logical(int placeholder, const expr_value &a, const expr_value &b) {
  patch_forward(placeholder);
  // The result keeps the operands' type only when both have the same plain type.
  return value_at(a.start, plain(a.type) == plain(b.type) ? a.type : TYPE_ANY);
}

expr_value comma_expr(const expr_value &a, const expr_value &b) {
  // The comma's value is the right operand's, spanning both operands' code, and it is no longer an
  // lvalue.
  expr_value e = b;
  e.start = a.start;
  e.kind = LV_NONE;
  return e;
}

// ---- Calls ----

void add_arg_type(int type) { arg_types.push_back(static_cast<uint16_t>(type)); }

void pop_arg_types(int n) {
  // Clamps at empty when fewer types were recorded than `n`.
  size_t keep = arg_types.size() >= static_cast<size_t>(n) ? arg_types.size() - n : 0;
  arg_types.resize(keep);
}

static const uint16_t *call_arg_types(int n) { return arg_types.data() + arg_types.size() - n; }

// Count bytes hold at most 255.
static void check_call_size(int count) {
  if (count > 255) yyerror("Too many arguments to function call");
}

expr_value efun_call(int instruction, const char *name, int num_arg, int start) {
  const instr &in = instrs[instruction];
  // The count passed is kept apart, because a default argument raises num_arg but adds no recorded
  // type.
  int passed = num_arg;
  check_call_size(num_arg);
  int min = in.min_arg, max = in.max_arg;
  // A call one argument short of the minimum gets the efun's default instruction emitted as the
  // missing last argument. Argument types are checked only when no default was added and the efun
  // has a maximum.
  if (in.Default && num_arg == min - 1) {
    ins_f_byte(in.Default);
    num_arg++;
  } else if (num_arg < min) {
    yyerrorf("Too few arguments to %s", name);
  } else if (max != -1 && num_arg > max) {
    yyerrorf("Too many arguments to %s", name);
  } else if (strict() && max != -1 && in.arg_index >= 0) {
    // The efun's accepted types form one zero-terminated list per argument; an argument passes if
    // it is compatible with any type in its list.
    const int32_t *list = efun_arg_types + in.arg_index;
    const uint16_t *types = call_arg_types(num_arg);
    for (int i = 0; i < num_arg && i < in.num_arg_lists; i++) {
      bool ok = false;
      for (; *list; list++)
        if (compatible_types(*list, types[i])) ok = true;
      list++;
      if (!ok) yyerrorf("Bad argument %d type to efun %s()", i + 1, name);
    }
  }
  pop_arg_types(passed);
  ins_f_byte(instruction);
  // The count byte is emitted only for efuns whose minimum and maximum differ.
  if (min != max) ins_byte(num_arg);
  return value_at(start, in.ret_type);
}

int efun_override(const char *name) {
  // The efun is still returned after a refusal; only the error is reported.
  int instruction = lookup_predef(name);
  if (instruction < 0) {
    yyerrorf("Unknown efun: %s", name);
    return -1;
  }
  // The master's valid_override gets the current file's name and the efun's name; no answer or a 0
  // answer is a refusal.
  if (master_ob) {
    char *file = the_file_name(current_file);
    push_malloced_string(mstring_adopt(file));
    push_constant_string(name);
    svalue *answer = safe_apply_master_ob("valid_override", 2);
    if (!answer || (answer->type == T_NUMBER && answer->u.number == 0))
      yyerror("Invalid simulated efunction override");
  }
  return instruction;
}

void start_simul_efun_call(const function *entry) {
  // The simul_efun's name is pushed as a string before its arguments, which is why the count byte
  // is num_arg + 1.
  int index = store_prog_string(entry->name);
  ins_f_byte(F_STRING);
  ins_short(index);
}

expr_value simul_efun_call(const function *entry, int num_arg, int start) {
  check_call_size(num_arg + 1);
  pop_arg_types(num_arg);
  ins_f_byte(F_SIMUL_EFUN);
  ins_byte(num_arg + 1);
  return value_at(start, plain(entry->type));
}

static int validate_function_call(int index, int num_arg) {
  function *f = &function_entries()[index];
  // An undefined entry may be filled in from an inherited program before it is checked.
  if (f->flags & FUNC_UNDEFINED) find_inherited(f);
  if (strict() && (f->flags & FUNC_UNDEFINED) && !(f->flags & FUNC_PROTOTYPE))
    yyerrorf("Function %.50s undefined", f->name);
  // A wrong argument count is checked only for non-varargs functions with strict types, and it
  // ends the check before any argument types are compared.
  if (num_arg != f->num_arg && !(f->type & MOD_VARARGS) && (f->flags & FUNC_STRICT_TYPES)) {
    if (strict()) yyerrorf("Wrong number of arguments to %.60s", f->name);
    return plain(f->type);
  }
  const uint16_t *declared = argument_types_of(index);
  if (strict() && declared) {
    const uint16_t *actual = call_arg_types(num_arg);
    for (int i = 0; i < num_arg && i < f->num_arg; i++) {
      int d = declared[i], a = actual[i];
      // A mixed actual argument always passes; otherwise the types must be equal, the declared one
      // mixed or mixed array, or both arrays with the actual one a mixed array or the same.
      if (plain(a) == TYPE_ANY) continue;
      bool same = d == a || plain(d) == TYPE_ANY ||
                  (is_array(d) && is_array(a) &&
                   (plain(a) == (TYPE_ANY | MOD_ARRAY) || plain(a) == plain(d))) ||
                  plain(d) == (TYPE_ANY | MOD_ARRAY);
      if (!same) yyerrorf("Bad type for argument %d %s", i + 1, get_two_types(d, a).c_str());
    }
  }
  return plain(f->type);
}

expr_value local_function_call(int index, int num_arg, int start) {
  check_call_size(num_arg);
  int type = validate_function_call(index, num_arg);
  pop_arg_types(num_arg);
  ins_f_byte(F_CALL_FUNCTION_BY_ADDRESS);
  ins_short(index);
  ins_byte(num_arg);
  return value_at(start, type);
}

expr_value named_function_call(const char *name, int num_arg, int start) {
  int index = defined_function(name);
  if (index >= 0) return local_function_call(index, num_arg, start);
  // An unknown name becomes an undefined entry, so the call can be emitted with its index now and
  // the function defined later.
  index = define_new_function(name, 0, 0, 0, FUNC_UNDEFINED, 0);
  check_call_size(num_arg);
  pop_arg_types(num_arg);
  ins_f_byte(F_CALL_FUNCTION_BY_ADDRESS);
  ins_short(index);
  ins_byte(num_arg);
  function *f = &function_entries()[index];
  // A name containing ':' is looked up among the inherited programs at once.
  if (strchr(name, ':')) find_inherited(f);
  bool undefined = (f->flags & FUNC_UNDEFINED) != 0;
  if (strict() && undefined) yyerrorf("Undefined function %.50s", name);
  return value_at(start, undefined ? TYPE_ANY : plain(f->type));
}

void start_call_other(const char *name) {
  int index = store_prog_string(name);
  ins_f_byte(F_STRING);
  ins_short(index);
}

expr_value call_other_call(int num_arg, int start) {
  // The count byte covers two values besides the arguments, one of them the name string pushed by
  // start_call_other.
  check_call_size(num_arg + 2);
  pop_arg_types(num_arg);
  ins_f_byte(F_CALL_OTHER);
  ins_byte(num_arg + 2);
  return value_at(start, TYPE_UNKNOWN);
}

expr_value evaluate_call(int num_arg, int start) { return call_other_call(num_arg, start); }

// ---- Other primaries ----

expr_value function_value(const expr_value *object, const expr_value &, int start) {
  // With an object given the general constructor is used, otherwise the one bound to this object.
  ins_f_byte(object ? F_FUNCTION_CONSTRUCTOR : F_THIS_FUNCTION_CONSTRUCTOR);
  return value_at(start, TYPE_FUNCTION);
}

expr_value aggregate(int n, int start) {
  // The element count is a 16-bit operand.
  if (n > 0xffff) yyerror("Too many elements in array constant");
  ins_f_byte(F_AGGREGATE);
  ins_short(n);
  return value_at(start, TYPE_ANY | MOD_ARRAY);
}

expr_value aggregate_assoc(int pairs, int start) {
  // The count is of values, two per pair, and must fit 16 bits.
  if (2 * pairs > 0xffff) yyerror("Too many elements in mapping constant");
  ins_f_byte(F_AGGREGATE_ASSOC);
  ins_short(2 * pairs);
  return value_at(start, TYPE_MAPPING);
}

// The operand is later pointed just past F_END_CATCH by end_catch.
int start_catch() {
  ins_f_byte(F_CATCH);
  int placeholder = code_size();
  ins_short(0);
  return placeholder;
}

expr_value end_catch(int placeholder, int start) {
  ins_f_byte(F_END_CATCH);
  patch_forward(placeholder);
  return value_at(start, TYPE_ANY);
}

int start_result_vars() {
  // The mark lets end_result_vars take only the variables recorded for this call.
  result_var_marks.push_back(result_var_code.size());
  return code_size();
}

void note_result_var(const expr_value &lvalue) { result_var_code.push_back({lvalue.start, lvalue.end}); }

expr_value end_result_vars(int instruction, int first, int num_vars, int start) {
  size_t mark = result_var_marks.back();
  result_var_marks.pop_back();
  check_call_size(num_vars);
  // All code from `first` on is cut out, and only the recorded lvalue extents come back after the
  // instruction and its count, each followed by F_VOID_ASSIGN. E.g. lvalues at [30, 32) and [32,
  // 34) with first 30 give: instruction, 2, bytes 30-31, assign, bytes 32-33, assign.
  if (!in_code(first, code_size())) first = code_size();
  std::vector<unsigned char> code(code_at(first), code_at(code_size()));
  truncate_code(first);
  ins_f_byte(instruction);
  ins_byte(num_vars);
  for (size_t i = mark; i < result_var_code.size(); i++) {
    auto [from, to] = result_var_code[i];
    // Extents that do not lie inside the cut code are skipped.
    if (from < first || to < from || to - first > static_cast<int>(code.size())) continue;
    add_to_area(current_block, code.data() + (from - first), static_cast<size_t>(to - from));
    ins_f_byte(F_VOID_ASSIGN);
  }
  result_var_code.resize(mark);
  return value_at(start, TYPE_NUMBER);
}

expr_value time_expression(int start) {
  ins_f_byte(F_END_TIME_EXPRESSION);
  return value_at(start, TYPE_NUMBER);
}

// ---- Statements ----

void expression_statement() {
  discard_value();
  // With d_flag set each statement ends with a breakpoint instruction.
  if (d_flag) ins_f_byte(F_BREAK_POINT);
}

int if_condition() { return branch_on_condition(false); }

int if_else(int placeholder) {
  start_conditional_rest(&placeholder);
  return placeholder;
}

void end_if(int placeholder) { patch_forward(placeholder); }

void return_statement(const expr_value *value) {
  // A bare return pushes 0; under strict types it is an error unless the function is declared void
  // or mixed.
  if (!value) {
    int t = plain(exact_types);
    if (strict() && t != TYPE_VOID && t != TYPE_ANY)
      type_error("Must return a value for a function declared", exact_types);
    ins_f_byte(F_CONST0);
  } else if (strict() && !compatible_types(value->type, exact_types)) {
    type_error("Return type not matching", exact_types);
  }
  ins_f_byte(F_RETURN);
}

void start_loop() {
  // The frame is pushed even past the limit, to stay matched with end_loop.
  if (loop_frames.size() >= MAX_LOOP_NESTING) yyerror("Loops nested too deeply");
  loop_frames.push_back({break_chain, continue_chain, switches_in_loop, innermost});
  break_chain = continue_chain = 0;
  switches_in_loop = 0;
  innermost = IN_LOOP;
}

// Continue jumps land on `continue_target` and breaks on the current end; both are absolute
// offsets, unlike the relative operands of forward branches.
static void end_loop(int continue_target) {
  patch_chain(continue_chain, continue_target);
  patch_chain(break_chain, code_size());
  loop_frame f = loop_frames.back();
  loop_frames.pop_back();
  break_chain = f.break_chain;
  continue_chain = f.continue_chain;
  switches_in_loop = f.switches_in_loop;
  innermost = f.innermost;
}

int loop_condition_start() { return code_size(); }

// The condition is cut out here and appended after the body by end_while or end_for.
void set_aside_condition(int start) { aside.push_back(cut_code(start, true)); }

void set_aside_increment(int start) { aside.push_back(cut_code(start, false)); }

// The loop opens with a jump whose absolute operand is set to the test's offset once the body is
// emitted.
int start_loop_body() {
  ins_f_byte(F_JUMP);
  int placeholder = code_size();
  ins_short(0);
  return placeholder;
}

// A while becomes: jump to the test, body, test, then a branch back to the body at jump + 2.
// Continue goes to the test.
void end_while(int jump) {
  int test = code_size();
  upd_short(jump, test);
  set_aside cond = std::move(aside.back());
  aside.pop_back();
  append_loop_test(cond, jump + 2, true);
  end_loop(test);
}

// A for becomes: jump to the test, body, increment, test, then a branch back to the body; continue
// goes to the increment.
void end_for(int jump, bool has_condition) {
  set_aside incr = std::move(aside.back());
  aside.pop_back();
  set_aside cond = std::move(aside.back());
  aside.pop_back();
  int increment_at = code_size();
  std::vector<unsigned char> &c = incr.code;
  // An increment that ends up as `local; F_INC` after discard_value shrinks to F_LOOP_INCR with
  // the local's index.
  if (c.size() == 3 && c[0] == F_PUSH_LOCAL_VARIABLE_LVALUE && c[2] == F_INC) c = {F_LOOP_INCR, c[1]};
  if (!c.empty()) add_to_area(current_block, c.data(), c.size());
  forget();
  int test = code_size();
  upd_short(jump, test);
  // A missing condition is the constant 1, so the loop repeats until a break.
  if (!has_condition) cond.code = {F_CONST1};
  append_loop_test(cond, jump + 2, false);
  end_loop(increment_at);
}

int start_do_body() { return code_size(); }

// The condition stays where it was emitted after the body; only a trailing `!` is removed before
// the branch back. Continue goes to `test`, the start of the condition.
void end_do(int body, int test) {
  set_aside cond;
  cond.inverted = take_trailing_not();
  append_loop_test(cond, body, false);
  end_loop(test);
}

void break_statement() {
  if (innermost == IN_SWITCH) {
    // Inside a switch a break leaves the switch at run time through its break-stack entry.
    ins_f_byte(F_BREAK);
  } else if (innermost == IN_LOOP) {
    ins_f_byte(F_JUMP);
    int placeholder = code_size();
    ins_short(break_chain);
    break_chain = placeholder;
  } else {
    yyerror("break statement outside loop");
  }
}

void continue_statement() {
  // A continue is allowed in any switch inside a loop, since only loop_frames is checked.
  if (loop_frames.empty()) {
    yyerror("continue statement outside loop");
    return;
  }
  // The break-stack entries of the switches between here and the loop are popped first.
  if (switches_in_loop) {
    ins_f_byte(F_POP_BREAK);
    ins_byte(switches_in_loop);
  }
  ins_f_byte(F_JUMP);
  int placeholder = code_size();
  ins_short(continue_chain);
  continue_chain = placeholder;
}

// ---- Switch ----

void start_switch() {
  // This is counted outside loops too; start_loop saves and zeroes the count.
  switches_in_loop++;
  current_break_stack_need += 2;
  max_break_need = std::max(max_break_need, current_break_stack_need);
  switch_frame f{};
  f.position = code_size();
  f.int_start = int_heap.size();
  f.string_start = string_heap.size();
  f.zero_label = -1;
  f.saved_innermost = innermost;
  switches.push_back(f);
  innermost = IN_SWITCH;
  // A header of the opcode, a kind byte left at 0xFF and three zero shorts, filled in by
  // default_label and end_switch.
  ins_f_byte(F_SWITCH);
  ins_byte(0xFF);
  ins_short(0);
  ins_short(0);
  ins_short(0);
}

static bool label_allowed(const case_value &v) {
  if (innermost != IN_SWITCH) {
    yyerror("Case outside switch");
    return false;
  }
  switch_frame &f = switches.back();
  // String labels cannot share a switch with nonzero integer labels; a 0 label may go with either.
  if ((v.is_string && f.has_nonzero) || (!v.is_string && v.number != 0 && f.has_string))
    yyerror("Mixed case label list not allowed");
  if (v.is_string)
    f.has_string = true;
  else if (v.number != 0)
    f.has_nonzero = true;
  return true;
}

static void release_label(const case_value &v) {
  if (v.is_string && v.string) free_string(v.string);
}

void case_label(const case_value &v) {
  if (label_allowed(v)) {
    switch_frame &f = switches.back();
    if (v.is_string) {
      // A string label's key is the address of its shared string in the program's string table;
      // its index is kept for the emitted table.
      int index = store_prog_string(v.string);
      char *shared = reinterpret_cast<char **>(areas[A_STRINGS].block)[index];
      heap_insert(string_heap, f.string_start,
                  {reinterpret_cast<intptr_t>(shared), code_size(), current_line, false, index},
                  true);
    } else {
      // A 0 label is also remembered apart, because in a switch that turns out to hold strings it
      // becomes the entry with key 0 and index -1.
      if (v.number == 0) {
        f.zero_label = code_size();
        f.zero_line = current_line;
      }
      heap_insert(int_heap, f.int_start, {v.number, code_size(), current_line, false, 0}, false);
    }
  }
  release_label(v);
}

void case_range(const case_value &a, const case_value &b) {
  if (a.is_string || b.is_string) {
    yyerror("String case labels not allowed as range bounds");
  } else if (label_allowed(a) && label_allowed(b) && b.number >= a.number) {
    switch_frame &f = switches.back();
    heap_insert(int_heap, f.int_start, {a.number, 1, current_line, false, 0}, false);
    heap_insert(int_heap, f.int_start, {b.number, code_size(), 0, false, 0}, false);
  }
  release_label(a);
  release_label(b);
}

void default_label() {
  if (innermost != IN_SWITCH) {
    yyerror("Default outside switch");
    return;
  }
  switch_frame &f = switches.back();
  if (f.has_default) {
    yyerror("Duplicate default");
    return;
  }
  f.has_default = true;
  // The default's code offset goes into the header's last short.
  upd_short(f.position + 6, code_size());
}

void end_switch() {
  switch_frame f = switches.back();
  switches.pop_back();
  // Without a default, the default is the F_BREAK that ends the switch, so an unmatched value
  // leaves it.
  if (!f.has_default) upd_short(f.position + 6, code_size());
  ins_f_byte(F_BREAK);

  // A switch uses a string table only when it has string labels and no nonzero integer ones.
  bool strings = f.has_string && !f.has_nonzero;
  std::vector<case_entry> &heap = strings ? string_heap : int_heap;
  size_t base = strings ? f.string_start : f.int_start;
  if (strings) {
    if (f.zero_label >= 0) heap_insert(heap, base, {0, f.zero_label, f.zero_line, false, -1}, true);
    uint16_t position = static_cast<uint16_t>(f.position);
    // The header's offset is recorded in A_PATCH, so the string table's order can be settled when
    // the program is built or loaded.
    add_to_area(A_PATCH, &position, sizeof position);
  }
  std::vector<case_entry> sorted = heap_drain(heap, base, strings);
  if (sorted.empty()) yyerror("switch without case not supported");
  // After sorting, equal keys are neighbours, so comparing neighbours finds every duplicate.
  for (size_t i = 1; i < sorted.size(); i++)
    if (sorted[i].key == sorted[i - 1].key)
      yyerrorf("Duplicate case in line %d and %d", sorted[i - 1].line, sorted[i].line);

  int table = code_size();
  upd_short(f.position + 2, table);
  int kind;
  int64_t span = sorted.empty() ? 0 : sorted.back().key - sorted.front().key + 1;
  // An integer switch whose keys fill their whole span without gaps gets a direct table of 2-byte
  // offsets indexed by key minus the lowest key, followed by the lowest key. E.g. `case 2..3`
  // gives entries 2 (offset 1) and 3 (offset X), span 2, so the table is X, X.
  if (!strings && !sorted.empty() && static_cast<int64_t>(sorted.size()) == span) {
    for (size_t i = 0; i < sorted.size(); i++) {
      int offset = sorted[i].offset;
      // The lower bound of a range takes the offset of the entry that follows it, its upper bound.
      if (offset == 1 && i + 1 < sorted.size()) offset = sorted[i + 1].offset;
      ins_short(offset);
    }
    ins_long(static_cast<int32_t>(sorted.front().key));
    kind = SWITCH_DIRECT;
  } else {
    for (const case_entry &e : sorted) {
      ins_long(strings ? e.index : static_cast<int32_t>(e.key));
      ins_short(e.offset);
    }
    int c = size_class(sorted.size());
    if (c > MAX_SWITCH_SIZE_CLASS) yyerror("Too many cases in switch");
    // Otherwise each entry is a 4-byte key and a 2-byte offset, and the kind holds the size class:
    // e.g. 5 integer entries give class 2 and kind 0xF2, while 5 string entries give 0x2F.
    kind = strings ? c * 16 + 0x0F : 0xF0 + c;
  }
  *code_at(f.position + 1) = static_cast<unsigned char>(kind);
  // The header's third short holds the end of the table.
  upd_short(f.position + 4, code_size());
  forget();

  // This switch's entries are cut off, leaving the outer switch's heap as it was.
  int_heap.resize(f.int_start);
  string_heap.resize(f.string_start);
  innermost = f.saved_innermost;
  switches_in_loop--;
  current_break_stack_need -= 2;
}

int max_break_stack_need() { return max_break_need; }

void reset_break_stack_need() { current_break_stack_need = max_break_need = 0; }

// ---- Life of the state ----

void reset_codegen_state() {
  current_block = A_PROGRAM;
  forget();
  arg_types.clear();
  loop_frames.clear();
  break_chain = continue_chain = switches_in_loop = 0;
  innermost = IN_NOTHING;
  aside.clear();
  switches.clear();
  int_heap.clear();
  string_heap.clear();
  result_var_code.clear();
  result_var_marks.clear();
  reset_break_stack_need();
}

void free_codegen_state() {
  reset_codegen_state();
  arg_types.shrink_to_fit();
  loop_frames.shrink_to_fit();
  aside.shrink_to_fit();
  switches.shrink_to_fit();
  int_heap.shrink_to_fit();
  string_heap.shrink_to_fit();
  result_var_code.shrink_to_fit();
  result_var_marks.shrink_to_fit();
}
