/*
 * Checks the text that dump_program writes for program blocks built by hand, so every byte and
 * table in the output is known in advance. make_program fills a block from plain vectors of
 * bytecode, functions, strings and variable names. dump captures the output in a string through an
 * in-memory stream. The first test compares the table dump and the full disassembly listing,
 * including a direct switch. The second builds a string switch and an integer switch whose offsets
 * are worked out as bytes are appended, and checks how their case tables are printed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/disassembler.h"
#include "compiler/instrs.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "test_env.h"
#include "values/stralloc.h"

namespace {

// One row of the function table: make_program narrows offset to 16 bits and flags, num_local and
// num_arg to 8 bits, so values beyond those widths would wrap.
struct fn_spec {
  const char *name;
  int offset, flags, num_local, num_arg;
};

// A program block made by hand: the dump must show exactly these bytes and tables.
program *make_program(const std::vector<unsigned char> &code, const std::vector<fn_spec> &fns,
                      const std::vector<const char *> &strings,
                      const std::vector<const char *> &variables) {
  // The block is sized from the vector lengths, so each loop below writes only into slots that
  // were allocated.
  program *prog = allocate_program_block(static_cast<int>(code.size()), static_cast<int>(fns.size()),
                                         static_cast<int>(strings.size()),
                                         static_cast<int>(variables.size()), 0);
  prog->name = string_copy("room/test.c");
  memcpy(prog->program, code.data(), code.size());
  for (size_t i = 0; i < fns.size(); i++) {
    function &f = prog->functions[i];
    f.name = make_shared_string(fns[i].name);
    f.offset = static_cast<uint16_t>(fns[i].offset);
    f.flags = static_cast<uint8_t>(fns[i].flags);
    f.num_local = static_cast<uint8_t>(fns[i].num_local);
    f.num_arg = static_cast<uint8_t>(fns[i].num_arg);
  }
  // Each string is stored at the same index it has in the vector, which is how the string and
  // push-identifier operands refer to them.
  for (size_t i = 0; i < strings.size(); i++) prog->strings[i] = make_shared_string(strings[i]);
  for (size_t i = 0; i < variables.size(); i++) {
    prog->variable_names[i].name = make_shared_string(variables[i]);
    prog->variable_names[i].flags = 0;
  }
  return prog;
}

// The disassembly is included only when with_disassembly is set; the first test compares both
// forms.
std::string dump(const program *prog, bool with_disassembly) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  dump_program(f, prog, with_disassembly);
  // The memstream's text and size are only valid after the stream is flushed or closed, so fclose
  // must come before the copy; the buffer is then released with free.
  fclose(f);
  std::string result(text, size);
  free(text);
  return result;
}

class Disassembler : public ::testing::Test {
protected:
  // Loads the configuration and builds the shared-string and instruction tables before each test,
  // because make_program interns names through make_shared_string.
  void SetUp() override { compiler_test_setup("Test"); }
};

TEST_F(Disassembler, TablesAndCode) {
  std::vector<unsigned char> code = {
      F_JUMP, 0, 0,                                   // 0000
      F_LOCAL, 0,                                     // 0003
      F_SWITCH, SWITCH_DIRECT, 0x0f, 0, 0x17, 0, 0x0e, 0, // 0005
      F_CONST1,                                       // 000d
      F_BREAK,                                        // 000e
      0x0d, 0, 0x0d, 0, 1, 0, 0, 0,                   // 000f: direct table, minval 1
      F_CALL_EXTRA, F_LOG - CALL_EXTRA_BASE,          // 0017
      F_STRING, 0, 0,                                 // 0019
      F_BRANCH_WHEN_ZERO, 3, 0,                       // 001c
      F_RETURN,                                       // 001f
      F_CALL_FUNCTION_BY_ADDRESS, 1, 0, 0,            // 0020
      F_PUSH_IDENTIFIER_LVALUE, 0,                    // 0024
      F_MEMBER_ARRAY, 2,                              // 0026
      F_WHILE_DEC, 0, F_POST_DEC, F_BBRANCH_WHEN_NON_ZERO, 0x0b, 0, // 0028
      F_RETURN,                                       // 002e
  };
  // The flags column prints one letter for each set flag in a fixed position, e.g. create with
  // FUNC_INHERITED | FUNC_STRICT_TYPES shows as i-s-- and proto as -u--p; offsets print in
  // decimal, so other's 0x20 appears as 32.
  program *prog = make_program(
      code,
      {{"create", 0, FUNC_INHERITED | FUNC_STRICT_TYPES, 0, 0},
       {"main", 3, FUNC_STRICT_TYPES, 2, 1},
       {"other", 0x20, 0, 0, 0},
       {"proto", 0, FUNC_UNDEFINED | FUNC_PROTOTYPE, 0, 3}},
      {"hello\nworld, this is a string longer than thirty-two", "a"}, {"count"});

  // The table dump shows the first string cut short with its newline escaped as \n; the
  // disassembly line for the same string is cut shorter still.
  EXPECT_EQ(dump(prog, false),
            "NAME: room/test.c\n"
            "INHERITS:\n"
            "\tname                    fio    vio\n"
            "\t----------------        ---    ---\n"
            "PROGRAM:\n"
            "\t0000: 15 00 00 47 00 30 254 15 00 23 00 14 00 09 31 13 \n"
            "\t0010: 00 13 00 01 00 00 00 83 00 07 00 00 17 03 00 34 \n"
            "\t0020: 33 01 00 00 49 00 101 02 23 00 46 20 11 00 34 \n"
            "FUNCTIONS:\n"
            "      name        offset    fio  flags  # locals  # args\n"
            "      ----------- ------    ---  -----  --------  ------\n"
            "   0: create           0      0  i-s--         0       0\n"
            "   1: main             3      0  --s--         2       1\n"
            "   2: other           32      0  -----         0       0\n"
            "   3: proto            0      0  -u--p         0       3\n"
            "VARIABLES:\n"
            "   0: count        00\n"
            "STRINGS:\n"
            "   0: hello\\nworld, this is a string lo\n"
            "   1: a\n");

  // Branch targets are counted from the operand byte: branch_when_zero at 001c has its operand at
  // 001d, so 001d + 3 = 0020; bbranch_when_non_zero at 002b counts back from 002c, so 002c - 0b =
  // 0021.
  std::string text = dump(prog, true);
  // If the marker were absent, find would return npos and substr would throw std::out_of_range,
  // failing the test.
  std::string listing = text.substr(text.find("\n;;;  *** Disassembly ***\n"));
  EXPECT_EQ(listing,
            "\n;;;  *** Disassembly ***\n"
            "0000: jump 0000\n"
            "\n;; Function main\n"
            "0003: local LV0\n"
            "0005: switch\n"
            "      type: fe table: 000f-0017 deflt: 000e\n"
            "000d: const1 \n"
            "000e: break \n"
            "      switch table (for 0005)\n"
            "\t 0: 000d\n"
            "\t 1: 000d\n"
            "\tminval = 1\n"
            "0017: call_extra+log \n"
            "0019: string \"hello\\nworld, this is a string\"\n"
            "001c: branch_when_zero 0003 (0020)\n"
            "001f: return \n"
            "\n;; Function other\n"
            "0020: call main             1\n"
            "0024: push_identifier_lvalue count\n"
            "0026: member_array 2\n"
            "0028: while_dec LV0\n"
            "002a: x-- \n"
            "002b: bbranch_when_non_zero 000b (0021)\n"
            "002e: return \n");
  free_program_block(prog, true);
}

TEST_F(Disassembler, SortedTables) {
  std::vector<unsigned char> code = {F_SWITCH, 0x1F, 0x0b, 0, 0, 0, 0x0a, 0, // 0000
                                     F_CONST0, F_CONST1, F_BREAK};           // 0008
  // Each string-switch entry is CASE_ENTRY_SIZE bytes: a 32-bit string index followed by a 16-bit
  // jump offset.
  auto add_string_entry = [&](int index, int offset) {
    unsigned char entry[CASE_ENTRY_SIZE];
    write_i32(entry, index);
    write_u16(entry + 4, static_cast<uint16_t>(offset));
    code.insert(code.end(), entry, entry + CASE_ENTRY_SIZE);
  };
  add_string_entry(-1, 8);
  add_string_entry(0, 9);
  // The table end is known only after both entries are appended, so the switch header's table-end
  // byte at code[4] is patched afterwards.
  int end = static_cast<int>(code.size());
  code[4] = static_cast<unsigned char>(end);
  // The F_RETURN pushed next takes one byte at end, so the second switch starts at end + 1.
  int int_switch = end + 1;
  code.push_back(F_RETURN);
  // An integer switch with keys 1, 5 and 9: a sorted table.
  std::vector<unsigned char> second = {F_SWITCH, 0xF1, 0, 0, 0, 0, 0, 0, F_BREAK};
  // The integer switch has an 8-byte header followed by F_BREAK, so its table begins 9 bytes past
  // int_switch. For example, if int_switch were 0x20, the break would sit at 0x28, the table at
  // 0x29, and the end at 0x29 + 18 = 0x3b.
  int table = int_switch + static_cast<int>(second.size());
  // The keys are -1, 5 and 9. Each 6-byte entry pairs a 32-bit key with a jump to the break at
  // int_switch + 8.
  for (int key : {-1, 5, 9}) {
    unsigned char entry[6];
    write_i32(entry, key);
    write_u16(entry + 4, static_cast<uint16_t>(int_switch + 8));
    second.insert(second.end(), entry, entry + 6);
  }
  int second_end = table + 18;
  // The header words for table start, table end and default are written once the table has been
  // laid out; the default also points at the break.
  write_u16(second.data() + 2, static_cast<uint16_t>(table));
  write_u16(second.data() + 4, static_cast<uint16_t>(second_end));
  write_u16(second.data() + 6, static_cast<uint16_t>(int_switch + 8));
  code.insert(code.end(), second.begin(), second.end());

  program *prog = make_program(code, {}, {"a"}, {});
  char expected[1024];
  // The expected listing prints the string entry with index -1 as 0 and index 0 as the quoted
  // string "a"; the snprintf arguments fill the %04x fields in order of appearance.
  snprintf(expected, sizeof expected,
           "0000: switch\n"
           "      type: 1f table: 000b-%04x deflt: 000a\n"
           "0008: const0 \n"
           "0009: const1 \n"
           "000a: break \n"
           "      switch table (for 0000)\n"
           "\t0   \t0008\n"
           "\t\"a\"\t0009\n"
           "%04x: return \n"
           "%04x: switch\n"
           "      type: f1 table: %04x-%04x deflt: %04x\n"
           "%04x: break \n"
           "      switch table (for %04x)\n"
           "\t-1  \t%04x\n"
           "\t5   \t%04x\n"
           "\t9   \t%04x\n",
           end, end, int_switch, table, second_end, int_switch + 8, int_switch + 8, int_switch,
           int_switch + 8, int_switch + 8, int_switch + 8);
  std::string text = dump(prog, true);
  EXPECT_EQ(text.substr(text.find("0000: switch")), expected);
  free_program_block(prog, true);
}

} // namespace
