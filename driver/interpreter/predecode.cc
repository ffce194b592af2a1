// The pre-decoded form of a program (see predecode.h).
//
// Every path through each function is followed from its first instruction, tracking the
// depth of the value stack; each instruction met gets its step, fused when a sequence
// with a fused step starts there. Offsets that no path reaches (operands, case tables,
// dead code) hold 0, the undefined instruction. Code that is not well formed (it can only
// come from a damaged file) stops the walk, and a function whose depth cannot be settled
// gets the greatest need, so that entering it fails with "stack overflow" instead of
// running unchecked.
#include "interpreter/predecode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/instrs.h"
#include "compiler/program.h"

namespace {

constexpr int UNSETTLED = 0xffff;

// What one instruction does to the walks: its length, the net change of the stack depth,
// and where execution can go next.
struct step {
  int length = 0;          // 0: unreadable
  int effect = 0;          // values pushed less values popped
  bool falls_through = true;
  int target = -1;         // a further successor
  int target_effect = 0;   // depth change on the way to `target` (instead of `effect`)
  int switch_table = -1;   // a switch: where its case table starts
};

int u16(const unsigned char *code, int at) { return read_u16(code + at); }

// Decodes the instruction at `at` (code of `size` bytes).
step decode_step(const unsigned char *code, int size, int at) {
  step s;
  int op = code[at];
  auto need = [&](int length) {
    if (at + length > size) return false;
    s.length = length;
    return true;
  };
  switch (op) {
  case F_DUP: case F_NUMBER: case F_REAL: case F_BYTE: case F_NBYTE: case F_STRING:
  case F_CONST0: case F_CONST1: case F_LOCAL: case F_IDENTIFIER:
  case F_PUSH_IDENTIFIER_LVALUE: case F_PUSH_LOCAL_VARIABLE_LVALUE: case F_LOOP_COND:
    s.effect = 1;
    break;
  case F_POP: case F_INDEX: case F_EQ: case F_NE: case F_LE: case F_LT: case F_GE: case F_GT:
  case F_INC: case F_DEC: case F_PUSH_INDEXED_LVALUE: case F_ADD: case F_ADD_EQ:
  case F_SUBTRACT: case F_SUB_EQ: case F_MULTIPLY: case F_MULT_EQ: case F_DIVIDE: case F_DIV_EQ:
  case F_MOD: case F_MOD_EQ: case F_AND: case F_AND_EQ: case F_OR: case F_OR_EQ: case F_XOR:
  case F_XOR_EQ: case F_LSH: case F_LSH_EQ: case F_RSH: case F_RSH_EQ: case F_ASSIGN:
  case F_FUNCTION_CONSTRUCTOR: case F_BRANCH_WHEN_ZERO: case F_BRANCH_WHEN_NON_ZERO:
  case F_BBRANCH_WHEN_ZERO: case F_BBRANCH_WHEN_NON_ZERO:
    s.effect = -1;
    break;
  case F_RANGE: case F_VOID_ADD_EQ: case F_VOID_ASSIGN: case F_END_TIME_EXPRESSION:
    s.effect = -2;
    break;
  case F_TIME_EXPRESSION:
    s.effect = 2;
    break;
  case F_EVALUATE:
    s.effect = 1;
    break;
  default:
    break; // no change: break_point, loop_incr, while_dec, pop_break, ++x and the like
  }
  // Lengths and successors.
  switch (op) {
  case F_NUMBER: case F_REAL:
    if (!need(5)) return {};
    break;
  case F_BYTE: case F_NBYTE: case F_LOCAL: case F_IDENTIFIER: case F_PUSH_IDENTIFIER_LVALUE:
  case F_PUSH_LOCAL_VARIABLE_LVALUE: case F_LOOP_COND: case F_LOOP_INCR: case F_POP_BREAK:
    if (!need(2)) return {};
    if (op == F_POP_BREAK) s.effect = 0;
    break;
  case F_STRING:
    if (!need(3)) return {};
    break;
  case F_AGGREGATE: case F_AGGREGATE_ASSOC:
    if (!need(3)) return {};
    s.effect = 1 - u16(code, at + 1);
    break;
  case F_JUMP:
    if (!need(3)) return {};
    s.falls_through = false;
    s.target = u16(code, at + 1);
    break;
  case F_BRANCH: case F_BRANCH_WHEN_ZERO: case F_BRANCH_WHEN_NON_ZERO:
    if (!need(3)) return {};
    s.falls_through = op != F_BRANCH;
    s.target = at + 1 + u16(code, at + 1);
    s.target_effect = s.effect;
    break;
  case F_BBRANCH_WHEN_ZERO: case F_BBRANCH_WHEN_NON_ZERO:
    if (!need(3)) return {};
    s.target = at + 1 - u16(code, at + 1);
    s.target_effect = s.effect;
    break;
  case F_WHILE_DEC:
    if (!need(6)) return {};
    s.target = at + 4 - u16(code, at + 4);
    break;
  case F_LOR: case F_LAND:
    if (!need(3)) return {};
    s.effect = -1; // the right operand follows, the left one popped
    s.target = at + 1 + u16(code, at + 1);
    s.target_effect = 0; // the left operand is kept as the result
    break;
  case F_CATCH:
    // The body follows; the catch's value waits at its end.
    if (!need(3)) return {};
    s.target = at + 1 + u16(code, at + 1);
    s.target_effect = 1;
    break;
  case F_END_CATCH: case F_RETURN: case F_BREAK:
    s.length = 1;
    s.falls_through = false;
    break;
  case F_SWITCH:
    if (!need(8)) return {};
    s.effect = -1;
    s.switch_table = u16(code, at + 2);
    s.target = u16(code, at + 6); // the default
    s.target_effect = -1;
    break;
  case F_CALL_FUNCTION_BY_ADDRESS:
    if (!need(4)) return {};
    s.effect = 1 - code[at + 3];
    break;
  case F_SSCANF: case F_PARSE_COMMAND:
    // The value arguments give way to the number result and one slot per variable.
    if (!need(2)) return {};
    s.effect = code[at + 1] - (op == F_SSCANF ? 1 : 2);
    break;
  default:
    if (op == 0 || op == F_CALL_EXTRA || op >= FIRST_EFUN) {
      int length;
      if (at + opcode_length(op == F_CALL_EXTRA ? CALL_EXTRA_BASE : op) > size) return {};
      int n = decode_instruction(code + at, &length);
      if (n < FIRST_EFUN || n > LAST_EFUN || !instrs[n].name) return {};
      int num_arg = instrs[n].min_arg;
      if (instrs[n].min_arg != instrs[n].max_arg) {
        if (at + length >= size) return {};
        num_arg = code[at + length++];
      }
      s.length = length;
      s.effect = 1 - num_arg;
    } else {
      s.length = 1;
    }
  }
  return s;
}

// The instructions whose step is always the same, whatever their operands: a length, an
// effect, falling through to the next. Made once from decode_step, after the efun table is
// filled; the walk takes them from here and decodes only the others.
struct simple_step {
  uint8_t length; // 0: not simple
  int8_t effect;
  bool may_fuse;       // a fused step can start with it
  unsigned char plain; // its step when none does
};

const simple_step *simple_steps() {
  static simple_step table[256];
  static bool made;
  if (made) return table;
  unsigned char probe[16] = {};
  for (int op = 0; op < 256; op++) {
    probe[0] = static_cast<unsigned char>(op);
    step s = decode_step(probe, sizeof probe, 0);
    bool counted = op == F_AGGREGATE || op == F_AGGREGATE_ASSOC || op == F_CALL_FUNCTION_BY_ADDRESS ||
                   op == F_SSCANF || op == F_PARSE_COMMAND || op == F_CALL_EXTRA ||
                   (op >= FIRST_EFUN && instrs[op].min_arg != instrs[op].max_arg);
    bool may_fuse = op == F_LOCAL || op == F_CONST0 || op == F_CONST1 || op == F_BYTE || op == F_NUMBER;
    table[op].may_fuse = may_fuse;
    table[op].plain = static_cast<unsigned char>(op < FIRST_EFUN ? op : op == F_CALL_OTHER ? D_CALL_OTHER : D_EFUN);
    if (s.length && s.falls_through && s.target < 0 && s.switch_table < 0 && !counted) {
      table[op].length = static_cast<uint8_t>(s.length);
      table[op].effect = static_cast<int8_t>(s.effect);
    }
  }
  made = true;
  return table;
}

int binop_of(const unsigned char *code, int size, int at) {
  return at < size ? binop_index(code[at]) : -1;
}

bool is_comparison(int instruction) {
  return instruction == F_EQ || instruction == F_NE || instruction == F_LT || instruction == F_LE ||
         instruction == F_GT || instruction == F_GE;
}

bool is_conditional_branch(int instruction) {
  return instruction >= F_BRANCH_WHEN_ZERO && instruction <= F_BBRANCH_WHEN_NON_ZERO;
}

// The fused step that starts at `at`, or 0.
int fused_step(const unsigned char *code, int size, int at) {
  int op = code[at];
  if (op == F_LOCAL && at + 2 < size) {
    // local a, then the right operand of a test.
    int next = code[at + 2], right = 0, test = D_TEST_LOCAL;
    if (next == F_LOCAL || next == F_BYTE) {
      right = 2;
      test = next == F_LOCAL ? D_TEST_LOCAL : D_TEST_BYTE;
    } else if (next == F_NUMBER) {
      right = 5;
      test = D_TEST_NUMBER;
    } else if (next == F_CONST0 || next == F_CONST1) {
      right = 1;
      test = D_TEST_CONST01;
    }
    int cmp = at + 2 + right;
    if (right && cmp + 4 <= size && is_comparison(code[cmp]) && is_conditional_branch(code[cmp + 1]))
      return test;
    int b = binop_of(code, size, at + 4);
    if (next == F_LOCAL && b >= 0) return D_LOCAL_LOCAL + b;
    return 0;
  }
  if (op == F_CONST0 || op == F_CONST1) {
    int b = binop_of(code, size, at + 1);
    return b >= 0 ? D_CONST01 + b : 0;
  }
  if (op == F_BYTE) {
    int b = binop_of(code, size, at + 2);
    return b >= 0 ? D_BYTE + b : 0;
  }
  if (op == F_NUMBER) {
    int b = binop_of(code, size, at + 5);
    return b >= 0 ? D_NUMBER + b : 0;
  }
  return 0;
}

// The walk over one program. For each offset: the function whose walk reached it last
// (its index + 1) in the high half, the stack depth there in the low half.
struct walk {
  const unsigned char *code;
  unsigned char *decoded;
  int size;
  std::vector<uint32_t> mark;
  std::vector<std::pair<int, int>> work;
  std::vector<int> cases;
};

// The case offsets of the switch at `at` whose operands are valid (see decode_step).
void case_targets(const unsigned char *code, int size, int at, std::vector<int> &out) {
  int kind = code[at + 1], table = u16(code, at + 2), end = u16(code, at + 4);
  if (table > end || end > size) return;
  if (kind == SWITCH_DIRECT) {
    for (int p = table; p + 2 <= end - 4; p += 2)
      if (int offset = u16(code, p)) out.push_back(offset);
  } else {
    for (int p = table; p + CASE_ENTRY_SIZE <= end; p += CASE_ENTRY_SIZE) {
      int offset = u16(code, p + 4);
      if (offset >= 2) out.push_back(offset);
    }
  }
  out.push_back(end);
}

// Follows every path from `start`, the first instruction of function `id`, marking the
// fused steps on the way; returns the greatest depth reached, or UNSETTLED. Straight-line
// code is followed in place; only the other successors wait in the work list.
int walk_function(walk &w, int id, int start) {
  const unsigned char *code = w.code;
  const simple_step *simple = simple_steps();
  int deepest = 0;
  const uint32_t tag = static_cast<uint32_t>(id + 1) << 16;
  // False when the depth at `at` cannot be settled; *fresh tells whether `at` is new.
  auto claim = [&](int at, int depth, bool *fresh) {
    *fresh = false;
    if (at < 0 || at >= w.size || depth < 0 || depth >= UNSETTLED) return false;
    uint32_t want = tag | static_cast<uint32_t>(depth), have = w.mark[at];
    if ((have & 0xffff0000u) == tag) return have == want; // two paths must agree
    w.mark[at] = want;
    *fresh = true;
    return true;
  };
  auto reach = [&](int at, int depth) {
    bool fresh;
    if (!claim(at, depth, &fresh)) return false;
    if (fresh) w.work.emplace_back(at, depth);
    return true;
  };
  w.work.clear();
  if (!reach(start, 0)) return start >= w.size ? 0 : UNSETTLED;
  while (!w.work.empty()) {
    auto [at, depth] = w.work.back();
    w.work.pop_back();
    for (;;) {
      int op = code[at];
      simple_step k = simple[op];
      int fused = k.may_fuse ? fused_step(code, w.size, at) : 0;
      w.decoded[at] = fused ? static_cast<unsigned char>(fused) : k.plain;
      bool fresh;
      if (k.length && at + k.length <= w.size) { // the common case, without a step record
        depth += k.effect;
        deepest = std::max(deepest, depth);
        if (!claim(at + k.length, depth, &fresh)) return UNSETTLED;
        if (!fresh) break;
        at += k.length;
        continue;
      }
      step s = decode_step(code, w.size, at);
      if (s.length == 0) return UNSETTLED;
      // loop_cond counts as the push of its local, followed by the rest of the test; each
      // fused step pushes no more than its instructions one by one.
      int after = depth + s.effect;
      deepest = std::max(deepest, after);
      if (s.target >= 0 && !reach(s.target, depth + s.target_effect)) return UNSETTLED;
      if (s.switch_table >= 0) {
        w.cases.clear();
        case_targets(code, w.size, at, w.cases);
        for (int c : w.cases)
          if (!reach(c, after)) return UNSETTLED;
      }
      if (!s.falls_through) break;
      if (!claim(at + s.length, after, &fresh)) return UNSETTLED;
      if (!fresh) break;
      at += s.length;
      depth = after;
    }
  }
  return deepest;
}

} // namespace

int binop_index(int instruction) {
  switch (instruction) {
  case F_ADD: return 0;
  case F_SUBTRACT: return 1;
  case F_MULTIPLY: return 2;
  case F_DIVIDE: return 3;
  case F_MOD: return 4;
  case F_AND: return 5;
  case F_OR: return 6;
  case F_XOR: return 7;
  case F_LSH: return 8;
  case F_RSH: return 9;
  case F_EQ: return 10;
  case F_NE: return 11;
  case F_LT: return 12;
  case F_LE: return 13;
  case F_GT: return 14;
  case F_GE: return 15;
  default: return -1;
  }
}

void predecode_program(program *prog) {
  allocate_derived_tables(prog);
  const unsigned char *code = reinterpret_cast<const unsigned char *>(prog->program);
  int size = prog->program_size;
  walk w{code, prog->decoded, size, std::vector<uint32_t>(size), {}, {}};
  // Offsets no walk reaches keep 0, the undefined instruction: no path leads there.
  memset(w.decoded, 0, static_cast<size_t>(size));
  std::vector<std::pair<int, int>> walked; // first offsets and their needs: entries may share code
  for (int i = 0; i < prog->num_functions; i++) {
    const function &f = prog->functions[i];
    prog->stack_needs[i] = 0;
    if (f.flags & (FUNC_INHERITED | FUNC_UNDEFINED)) continue;
    auto known = std::find_if(walked.begin(), walked.end(), [&](auto &e) { return e.first == f.offset; });
    int need = known != walked.end() ? known->second : walk_function(w, i, f.offset);
    if (known == walked.end()) walked.emplace_back(f.offset, need);
    prog->stack_needs[i] = static_cast<uint16_t>(need);
  }
}
