// The instruction table and instruction names.
#include "compiler/instrs.h"

#include <cstdio>

#include "compiler/efun_defs.h"
#include "core/debug.h"

// Indexed by instruction number from 0 through MAX_INSTRS; init_num_args fills the efun rows, and
// entries it never touches keep a null name.
instr instrs[MAX_INSTRS + 1];

// Names of the machine's own instructions, 1..83; they appear in dumps and in run-time
// messages.
static const char *const machine_names[LAST_MACHINE_INSTRUCTION + 1] = {
    nullptr,
    "dup",
    "pop",
    "number",
    "real",
    "byte",
    "-byte",
    "string",
    "const0",
    "const1",
    "index",
    "range",
    "aggregate",
    "aggregate_assoc",
    "break_point",
    "jump",
    "branch",
    "branch_when_zero",
    "branch_when_non_zero",
    "bbranch_when_zero",
    "bbranch_when_non_zero",
    "loop_cond",
    "loop_incr",
    "while_dec",
    "||",
    "&&",
    "catch",
    "end_catch",
    "time_expression",
    "end_time_expression",
    "switch",
    "break",
    "pop_break",
    "call",
    "return",
    "==",
    "!=",
    "<=",
    "<",
    ">=",
    ">",
    "inc(x)",
    "dec(x)",
    "++x",
    "x++",
    "--x",
    "x--",
    "local",
    "identifier",
    "push_identifier_lvalue",
    "push_local_variable_lvalue",
    "push_indexed_lvalue",
    "+",
    "(void)+=",
    "+=",
    "subtract",
    "-=",
    "*",
    "*=",
    "/",
    "/=",
    "%",
    "%=",
    "!",
    "&",
    "&=",
    "|",
    "|=",
    "^",
    "^=",
    "<<",
    "<<=",
    ">>",
    ">>=",
    "-",
    "~",
    "assign",
    "(void)assign",
    "(::)",
    "(:this_object(),:)",
    "(*)",
    "sscanf",
    "parse_command",
    "call_extra",
};

void init_num_args() {
  // Each row is copied to the entry of its own token, so two rows with one token share an entry
  // and the later row's fields win; a token outside 0..MAX_INSTRS stops the driver through fatal.
  for (int i = 0; i < num_predefs; i++) {
    const efun_def &d = predefs[i];
    if (d.token < 0 || d.token > MAX_INSTRS) fatal("Token %s has illegal value %d.\n", d.name, d.token);
    instr &in = instrs[d.token];
    in.min_arg = d.min_args;
    in.max_arg = d.max_args;
    in.type[0] = d.arg_type1;
    in.type[1] = d.arg_type2;
    in.Default = d.Default;
    in.ret_type = d.ret_type;
    in.name = d.name;
    in.arg_index = d.arg_index;
    in.num_arg_lists = d.num_arg_lists;
  }
  // `new` follows `clone_object` in name order, so the shared entry is named "new";
  // dumps and messages name the instruction by the older word.
  instrs[F_CLONE_OBJECT].name = "clone_object";
  // Written after the table rows, so for numbers 1..LAST_MACHINE_INSTRUCTION these names replace
  // any name a row gave.
  for (int n = 1; n <= LAST_MACHINE_INSTRUCTION; n++) instrs[n].name = machine_names[n];
}

const char *query_instr_name(int n) {
  // Unnamed or out-of-range numbers are printed into this static buffer, so the text for -3 is
  // "-3" and is overwritten by the next such call.
  static char buf[16];
  if (n >= 0 && n <= MAX_INSTRS && instrs[n].name) return instrs[n].name;
  snprintf(buf, sizeof buf, "%d", n);
  return buf;
}

const char *get_f_name(int n) {
  // Same look-up as query_instr_name, but an unnamed number reads as, say, "<OTHER -3>", again in
  // a static buffer.
  static char buf[32];
  if (n >= 0 && n <= MAX_INSTRS && instrs[n].name) return instrs[n].name;
  snprintf(buf, sizeof buf, "<OTHER %d>", n);
  return buf;
}

// Numbers below CALL_EXTRA_BASE take one byte; higher ones take F_CALL_EXTRA followed by their
// offset, so CALL_EXTRA_BASE + 5 becomes F_CALL_EXTRA, 5. `out` must have room for two bytes.
int encode_instruction(int n, unsigned char *out) {
  if (n < CALL_EXTRA_BASE) {
    out[0] = static_cast<unsigned char>(n);
    return 1;
  }
  out[0] = F_CALL_EXTRA;
  out[1] = static_cast<unsigned char>(n - CALL_EXTRA_BASE);
  return 2;
}

// The inverse of encode_instruction; *length tells the caller how many code bytes to step over.
int decode_instruction(const unsigned char *code, int *length) {
  if (code[0] == F_CALL_EXTRA) {
    *length = 2;
    return code[1] + CALL_EXTRA_BASE;
  }
  *length = 1;
  return code[0];
}
