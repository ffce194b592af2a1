// The pre-decoded form of a program: what the evaluation machine derives from the code
// at the first call into the program (stack_need_of, interpret.h), and keeps beside the
// program block in the program's derived tables (program.h) until the program is freed
// or swapped out.
//
// `decoded` holds one dispatch byte per code byte, at the same offsets: the machine reads
// the operands from the code as always and dispatches on the byte at the same offset of
// the decoded form. An instruction below 84 dispatches as itself; every efun dispatches to
// one efun step (which reads its number from the code), except call_other, which has a
// step of its own. Where a common sequence of instructions starts, the byte names a fused
// step that does the work of the whole sequence at once; it begins with the same offset,
// so errors, line numbers and trace backs are those of the sequence's first instruction,
// and any jump into the middle of a sequence finds that instruction's own byte there.
// Offsets where no instruction can start hold 0 (the undefined instruction). A
// fused step charges the evaluation budget for every instruction it stands for, and runs
// only the first of them when the budget or its operands do not allow the shortcut.
//
// `stack_needs` holds, per function defined in the program, how many values its code can
// have on the value stack above its arguments and locals at once; the machine checks that
// room once when it enters the function instead of at every push.
#pragma once

#include <cstdint>

struct program;

// Dispatch bytes beyond the instructions (which keep their numbers up to F_CALL_EXTRA).
// The binary operators, in the order of their fused steps:
//   + - * / % & | ^ << >> == != < <= > >=
constexpr int NUM_BINOPS = 16;
enum : uint8_t {
  D_EFUN = 84,       // any efun but call_other
  D_CALL_OTHER = 85, // call_other
  // local a, local b, binop
  D_LOCAL_LOCAL = 86,
  // const0 or const1, binop; byte n, binop; number n, binop (the operator's left operand is
  // the value already on the stack)
  D_CONST01 = D_LOCAL_LOCAL + NUM_BINOPS,
  D_BYTE = D_CONST01 + NUM_BINOPS,
  D_NUMBER = D_BYTE + NUM_BINOPS,
  // local a, then local b / byte n / number n / const0 or const1, then a comparison, then
  // a conditional branch (any of the four): the tests of ifs and loops
  D_TEST_LOCAL = D_NUMBER + NUM_BINOPS,
  D_TEST_BYTE,
  D_TEST_NUMBER,
  D_TEST_CONST01,
  D_LAST = D_TEST_CONST01,
};

// The position of an instruction among the binary operators, or -1.
int binop_index(int instruction);

// Allocates the derived tables of prog (which has none) and fills them: the decoded form
// and the stack needs, from its code and function table.
void predecode_program(program *prog);
