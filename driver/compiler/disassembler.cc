// The program dump and disassembler.
//
// The disassembler decodes instructions one after the other; a switch is followed into
// its body and its case table is printed after it. A shortcut instruction (loop_cond,
// while_dec) consumes only its local index, so the rest of the loop test it stands for
// is printed as the ordinary instructions it still consists of.
#include "compiler/disassembler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/instrs.h"
#include "compiler/program.h"

namespace {

// At most `limit` characters of `s`, newlines written as backslash and n.
std::string escaped_prefix(const char *s, int limit) {
  // Stops at the first NUL or after `limit` input characters, whichever comes first. A newline
  // counts as one input character but adds two output characters, so "a\nb" with limit 2 gives the
  // four characters a, backslash, n, and no b.
  std::string out;
  for (int i = 0; i < limit && s[i]; i++) {
    if (s[i] == '\n')
      out += "\\n";
    else
      out += s[i];
  }
  return out;
}

// State of one disassembly pass. `code` is the program's byte code viewed as unsigned bytes.
// `starts` holds the listed functions sorted by code offset. `next_start` is the index of the
// first one whose header has not been printed yet; announce_functions advances it, so each header
// is printed once.
struct disassembly {
  FILE *f;
  const program *prog;
  const unsigned char *code;
  std::vector<const function *> starts; // defined functions by code offset
  size_t next_start = 0;
};

// Prints the function headers whose code starts at or before `pc`.
void announce_functions(disassembly &d, int pc) {
  // This runs with `pc` already past the instruction just printed. A header therefore appears just
  // before the first instruction at or after the function's offset. Several headers print together
  // when several functions start within that instruction.
  while (d.next_start < d.starts.size() && pc >= d.starts[d.next_start]->offset) {
    fprintf(d.f, "\n;; Function %s\n", d.starts[d.next_start]->name);
    d.next_start++;
  }
}

// Declared ahead because print_switch decodes a switch body through this function, so nested
// switches recurse.
void disassemble_range(disassembly &d, int start, int end);

void print_case_table(disassembly &d, int kind, int table, int end) {
  const unsigned char *code = d.code;
  if (kind == SWITCH_DIRECT) {
    // A direct table is a run of 16-bit jump offsets followed by a 32-bit minval in its last 4
    // bytes. For example, table 0x100 and end 0x10c give (12 - 4) / 2 = 4 entries.
    int count = (end - table - 4) / 2;
    for (int i = 0; i < count; i++) fprintf(d.f, "\t%2d: %04x\n", i, read_u16(code + table + 2 * i));
    fprintf(d.f, "\tminval = %d\n", read_i32(code + end - 4));
  } else if (switch_is_string_table(kind)) {
    // Other tables are CASE_ENTRY_SIZE-byte entries: a 32-bit key, then a 16-bit offset at +4.
    // Trailing bytes too few for a whole entry are not printed.
    for (int at = table; at + CASE_ENTRY_SIZE <= end; at += CASE_ENTRY_SIZE) {
      int index = read_i32(code + at);
      int offset = read_u16(code + at + 4);
      // In string tables the key is an index into the string table. Keys outside it, negative ones
      // included, are printed as 0 beside their offset.
      if (index >= 0 && index < d.prog->num_strings)
        fprintf(d.f, "\t\"%s\"\t%04x\n", d.prog->strings[index], offset);
      else
        fprintf(d.f, "\t%-4d\t%04x\n", 0, offset);
    }
  } else {
    for (int at = table; at + CASE_ENTRY_SIZE <= end; at += CASE_ENTRY_SIZE)
      fprintf(d.f, "\t%-4d\t%04x\n", read_i32(code + at), read_u16(code + at + 4));
  }
}

// Prints the switch at `at` (operands at `pc`) with its body and table; returns where
// decoding goes on.
int print_switch(disassembly &d, int at, int pc) {
  // The switch operands take 7 bytes: a kind byte, then the 16-bit table start, table end and
  // default offset. The body lies between the operands and the table.
  int kind = d.code[pc];
  int table = read_u16(d.code + pc + 1);
  int end = read_u16(d.code + pc + 3);
  int deflt = read_u16(d.code + pc + 5);
  fprintf(d.f, "switch\n");
  fprintf(d.f, "      type: %02x table: %04x-%04x deflt: %04x\n", kind, table, end, deflt);
  // The body is decoded like any other range, so functions starting inside it are still announced
  // and nested switches are followed.
  disassemble_range(d, pc + 7, table);
  fprintf(d.f, "      switch table (for %04x)\n", at);
  print_case_table(d, kind, table, end);
  // Decoding resumes at the table end, so the case table bytes are never read as instructions.
  return end;
}

// Formats the operands of instruction `op` whose operand bytes start at *pc, and moves
// *pc past them.
std::string operand_text(const disassembly &d, int op, int *pc) {
  const unsigned char *p = d.code + *pc;
  const program *prog = d.prog;
  // Starts empty, so instructions with no operands get an empty operand text.
  char buf[128] = "";
  switch (op) {
  case F_NUMBER:
    snprintf(buf, sizeof buf, "%d", read_i32(p));
    *pc += 4;
    break;
  case F_REAL:
    // The operand is stored in 4 bytes; it is widened to double because printf takes no float.
    snprintf(buf, sizeof buf, "%f", static_cast<double>(read_float(p)));
    *pc += 4;
    break;
  case F_BYTE:
  case F_POP_BREAK:
  case F_SSCANF:
  case F_PARSE_COMMAND:
    snprintf(buf, sizeof buf, "%d", p[0]);
    *pc += 1;
    break;
  case F_NBYTE:
    snprintf(buf, sizeof buf, "-%d", p[0]);
    *pc += 1;
    break;
  case F_STRING: {
    int index = read_u16(p);
    *pc += 2;
    if (index < prog->num_strings) {
      std::string text = "\"";
      text.append(escaped_prefix(prog->strings[index], 29)).push_back('"');
      return text;
    }
    snprintf(buf, sizeof buf, "<out of range %d>", index);
    break;
  }
  case F_AGGREGATE:
  case F_AGGREGATE_ASSOC:
    snprintf(buf, sizeof buf, "%d", read_u16(p));
    *pc += 2;
    break;
  case F_JUMP:
  case F_CATCH:
    snprintf(buf, sizeof buf, "%04x", read_u16(p));
    *pc += 2;
    break;
  case F_BRANCH:
  case F_BRANCH_WHEN_ZERO:
  case F_BRANCH_WHEN_NON_ZERO:
  case F_LOR:
  case F_LAND:
    // Forward branches count from the operand itself, before `*pc` moves past it. For example, an
    // operand at 0x20 holding 0x10 shows target 0x30.
    snprintf(buf, sizeof buf, "%04x (%04x)", read_u16(p), *pc + read_u16(p));
    *pc += 2;
    break;
  case F_BBRANCH_WHEN_ZERO:
  case F_BBRANCH_WHEN_NON_ZERO:
    // Backward branches subtract from that same base.
    snprintf(buf, sizeof buf, "%04x (%04x)", read_u16(p), *pc - read_u16(p));
    *pc += 2;
    break;
  case F_LOOP_COND:
  case F_LOOP_INCR:
  case F_WHILE_DEC:
  case F_LOCAL:
  case F_PUSH_LOCAL_VARIABLE_LVALUE:
    snprintf(buf, sizeof buf, "LV%d", p[0]);
    *pc += 1;
    break;
  case F_CALL_FUNCTION_BY_ADDRESS: {
    int index = read_u16(p);
    *pc += 3;
    if (index < prog->num_functions)
      snprintf(buf, sizeof buf, "%-12s %5d", prog->functions[index].name, index);
    else
      snprintf(buf, sizeof buf, "<out of range %d>", index);
    break;
  }
  case F_IDENTIFIER:
  case F_PUSH_IDENTIFIER_LVALUE: {
    int index = p[0];
    *pc += 1;
    // Global variable operands are one byte, so only the first 256 variables can be named here.
    if (index < prog->num_variables) return prog->variable_names[index].name;
    snprintf(buf, sizeof buf, "<out of range %d>", index);
    break;
  }
  default:
    // Efuns whose minimum and maximum argument counts differ carry a one-byte argument count.
    // Every other instruction not listed above is treated as having no operands.
    if (op >= FIRST_EFUN && op <= MAX_INSTRS && instrs[op].min_arg != instrs[op].max_arg) {
      snprintf(buf, sizeof buf, "%d", p[0]);
      *pc += 1;
    }
  }
  return buf;
}

void disassemble_range(disassembly &d, int start, int end) {
  int pc = start;
  while (pc < end) {
    int at = pc;
    fprintf(d.f, "%04x: ", at);
    int op = d.code[pc++];
    // `call_extra` is a prefix: the next byte plus CALL_EXTRA_BASE is the real opcode. The `pc <
    // end` test keeps a prefix in the last byte of the range from reading past it.
    if (op == F_CALL_EXTRA && pc < end) {
      fputs("call_extra+", d.f);
      op = d.code[pc++] + CALL_EXTRA_BASE;
    }
    if (op == F_SWITCH) {
      pc = print_switch(d, at, pc);
    } else {
      std::string operand = operand_text(d, op, &pc);
      fprintf(d.f, "%s %s\n", get_f_name(op), operand.c_str());
    }
    // Checked after every instruction, including a whole switch, so headers inside a switch body
    // were already printed during the recursion.
    announce_functions(d, pc);
  }
}

disassembly start_disassembly(FILE *f, const program *prog) {
  // `next_start` keeps its default of 0, so every header is still pending.
  disassembly d{f, prog, reinterpret_cast<const unsigned char *>(prog->program), {}};
  for (int i = 0; i < prog->num_functions; i++) {
    const function *fn = &prog->functions[i];
    // Entries with offset 0 and inherited entries get no header. stable_sort keeps table order
    // among functions sharing an offset, so their headers print in table order.
    if (fn->offset != 0 && !(fn->flags & FUNC_INHERITED)) d.starts.push_back(fn);
  }
  std::stable_sort(d.starts.begin(), d.starts.end(),
                   [](const function *a, const function *b) { return a->offset < b->offset; });
  return d;
}

const char *flag_letters(int flags) {
  // One static buffer is shared by all calls, so each call overwrites the previous result.
  // dump_program reads it once per fprintf.
  static char letters[6];
  const char *names = "iushp";
  const int bits[] = {FUNC_INHERITED, FUNC_UNDEFINED, FUNC_STRICT_TYPES, FUNC_HIDDEN,
                      FUNC_PROTOTYPE};
  // Letters in bit order i, u, s, h, p, with '-' for a clear bit. For example, FUNC_HIDDEN alone
  // gives "---h-".
  for (int i = 0; i < 5; i++) letters[i] = (flags & bits[i]) ? names[i] : '-';
  letters[5] = '\0';
  return letters;
}

} // namespace

void disassemble(FILE *f, const program *prog, int start, int end) {
  disassembly d = start_disassembly(f, prog);
  while (d.next_start < d.starts.size() && d.starts[d.next_start]->offset < start) d.next_start++;
  disassemble_range(d, start, end);
}

void dump_program(FILE *f, const program *prog, bool with_disassembly) {
  fprintf(f, "NAME: %s\n", prog->name);

  fprintf(f, "INHERITS:\n");
  fprintf(f, "\tname                    fio    vio\n");
  fprintf(f, "\t----------------        ---    ---\n");
  for (int i = 0; i < prog->num_inherited; i++) {
    const inherit &in = prog->inherit[i];
    fprintf(f, "\t%-20s  %5d  %5d\n", in.prog->name, in.function_index_offset,
            in.variable_index_offset);
  }

  fprintf(f, "PROGRAM:");
  const unsigned char *code = reinterpret_cast<const unsigned char *>(prog->program);
  // 16 bytes per row, each row opened by its hex offset.
  for (int i = 0; i < prog->program_size; i++) {
    if (i % 16 == 0) fprintf(f, "\n\t%04x: ", i);
    fprintf(f, "%02d ", code[i]);
  }
  fprintf(f, "\n");

  fprintf(f, "FUNCTIONS:\n");
  fprintf(f, "      name        offset    fio  flags  # locals  # args\n");
  fprintf(f, "      ----------- ------    ---  -----  --------  ------\n");
  for (int i = 0; i < prog->num_functions; i++) {
    const function &fn = prog->functions[i];
    // `fio` is the entry's inherited_index; the flags column uses flag_letters.
    fprintf(f, "%4d: %-12s %5d  %5d  %5s  %8d  %6d\n", i, fn.name, fn.offset,
            fn.inherited_index, flag_letters(fn.flags), fn.num_local, fn.num_arg);
  }

  fprintf(f, "VARIABLES:\n");
  for (int i = 0; i < prog->num_variables; i++)
    fprintf(f, "%4d: %-12s %02x\n", i, prog->variable_names[i].name,
            prog->variable_names[i].flags);

  // Strings are cut to 32 characters with newlines escaped, so each one stays on one line.
  fprintf(f, "STRINGS:\n");
  for (int i = 0; i < prog->num_strings; i++)
    fprintf(f, "%4d: %s\n", i, escaped_prefix(prog->strings[i], 32).c_str());

  if (with_disassembly) {
    fprintf(f, "\n;;;  *** Disassembly ***\n");
    // Disassembles the whole code from offset 0.
    disassemble(f, prog, 0, prog->program_size);
  }
}
