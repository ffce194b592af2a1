// A small assembler for hand-written test programs, and a fixture that runs them.
//
// A program_builder collects functions, variables, strings and inherits and turns them
// into a program block laid out as the compiler lays it out; make_test_object gives an
// object of it. Code is written with named instructions, labels for the branches, and a
// short postfix notation for straight-line expressions:
//
//   f.rpn("7 2 /")                  number 7, number 2, the `/` instruction
//   f.rpn("\"hello\" -3 -1 range")  strings are quoted; negative numbers are numbers
//   f.rpn("2.5 local:0 +")          a dot makes a float; name:n gives an 8- or 16-bit operand
//   f.rpn("sizeof previous_object:1")  efuns by name; :n is the argument count
//   f.rpn("5 lvalue:0 (void)assign")   lvalue:n is push_local_variable_lvalue n
//
// Tokens name instructions exactly as the instruction table does ("subtract" is binary
// minus, "-" the unary one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "compiler/program.h"
#include "interpreter/efuns_main.h"
#include "values/svalue.h"

struct object;

class code {
public:
  code &op(int instruction);
  code &u8(int v);
  code &u16(int v);
  code &i32(int32_t v);
  code &f32(float v);
  code &num(int32_t v);         // F_NUMBER
  code &real(float v);          // F_REAL
  code &str(const char *text);  // F_STRING with an entry of the program's string table
  code &efun(int instruction, int num_arg);
  code &call(const char *function, int num_arg);
  code &rpn(const std::string &text);

  // Labels are local to the function. A branch takes a 16-bit distance to the label,
  // forward or backward as the instruction says; abs16 writes a code offset.
  code &label(const std::string &name);
  code &branch(int instruction, const std::string &label);
  code &abs16(const std::string &label);
  code &back16(const std::string &label); // a backward distance with no opcode before it
  // The source line of the code that follows.
  code &line(int n);

  // Case tables. An integer table: sorted 6-byte entries (key, offset of the label; a
  // range's lower bound has offset 1). A string table: the same with the address of the
  // label's shared string as key, sorted by address here ("<0>" is the label 0). A direct table: one offset per
  // key from `lowest` on, then `lowest`.
  struct case_label {
    int32_t key;
    std::string label; // empty: the lower bound of a range
  };
  code &number_cases(std::vector<case_label> cases);
  code &string_cases(std::vector<std::pair<std::string, std::string>> cases);
  code &direct_cases(int32_t lowest, std::vector<std::string> labels);

  size_t size() const { return bytes.size(); }

private:
  friend class program_builder;
  struct fixup {
    size_t at;
    std::string label;
    enum { forward, backward, absolute } kind;
  };
  std::vector<uint8_t> bytes;
  std::vector<fixup> fixups;
  std::vector<std::pair<std::string, size_t>> labels;
  std::vector<std::pair<int, size_t>> lines;
  struct pending_call {
    size_t at;
    std::string function;
  };
  std::vector<pending_call> calls;
  class program_builder *owner = nullptr;
};

class program_builder {
public:
  explicit program_builder(const char *name);
  ~program_builder();
  program_builder(const program_builder &) = delete;
  program_builder &operator=(const program_builder &) = delete;
  // Copies the inherited program's functions and variables, as the compiler does; call
  // before defining functions. A later function of the same name overrides in place.
  program_builder &inherit(program *prog);
  int variable(const char *name, int type = TYPE_ANY);
  code &function(const char *name, int num_arg = 0, int num_local = 0, int type = TYPE_ANY);
  // An entry that is only declared.
  void prototype(const char *name, int num_arg = 0, int type = TYPE_ANY);
  int string_index(const char *text);
  // The program, with one reference held for the caller (a builder can build again).
  program *build();

private:
  struct entry {
    std::string name;
    int num_arg, num_local, type, flags;
    int inherit_index, inherited_index;
    code body;
  };
  std::string name_;
  std::deque<entry> functions_; // stable addresses: function() hands out references
  std::vector<std::pair<std::string, int>> variables_;
  std::vector<std::string> strings_;
  std::vector<program *> inherits_;
  std::vector<std::pair<int, int>> inherit_offsets_; // function and variable offsets
  int index_of(const std::string &name) const;
};

// Releases one program reference; the last one frees the block and releases inherits.
void release_program(program *prog);

// An object of the program, entered in nothing; its variables start as 0.
object *make_test_object(program *prog, const char *name);
// Destructs the object and gives up the test's reference.
void destroy_test_object(object *ob);

// A compact text for a value: 3, 2.5f, "text", ({ 1, 2 }), ([ "k":1 ]), OBJ(name),
// undefined, null, <function>, <buffer 1 2>.
std::string describe_value(const svalue *v);

// Runs programs: a temporary working directory with a debug log, a fresh budget, and at
// the end the check that the stacks are empty and every allocation was given back.
class machine_test : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // An object of the builder's program; destroyed at the end of the test.
  object *load(program_builder &b, const char *name = "test_object");
  // Calls fun in ob under a recovery point with the given arguments (copied) and returns
  // the result described, "error: <message>" for an error, or "no function".
  std::string run(object *ob, const char *fun, std::vector<svalue> args = {});
  // run() with the standard output (trace backs, budget reports) kept in `printed`.
  std::string run_quietly(object *ob, const char *fun, std::vector<svalue> args = {});
  std::string printed;
  // Runs the postfix text in a function taking `args` (locals 0 and up) with `locals`
  // more locals, and returns its value.
  std::string eval(const std::string &text, int locals = 0, std::vector<svalue> args = {});
  std::string debug_log() const;
  void clear_debug_log();
  // The stacks are empty and the machine idle.
  void expect_idle() const;

  bool count_allocations = true; // off where the test framework itself keeps memory
  std::vector<object *> objects;
  std::vector<program *> programs;
  unsigned long allocs_before = 0;
  int64_t strings_before = 0;
  char dir[64] = "/tmp/orvik-machine-XXXXXX";
  char old_dir[4096] = "";
};

// Replaces one efun for the scope of a test.
struct efun_override {
  int instruction;
  efun_func saved;
  efun_override(int i, efun_func f) : instruction(i), saved(efun_table[i - FIRST_EFUN]) {
    efun_table[i - FIRST_EFUN] = f;
  }
  ~efun_override() { efun_table[instruction - FIRST_EFUN] = saved; }
};

// destruct(ob) as far as the machine is concerned: the flag, and the stack's references
// turned into 0. Install it with efun_override for F_DESTRUCT.
void test_destruct(int num_arg, int instruction);

inline svalue object_sv(object *ob) { return {T_OBJECT, 0, {.ob = ob}}; }
inline svalue number_sv(int32_t n) { return {T_NUMBER, 0, {.number = n}}; }
inline svalue string_sv(const char *s) { return {T_STRING, STRING_CONSTANT, {.string = const_cast<char *>(s)}}; }
