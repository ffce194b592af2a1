// The program image: the immutable result of compiling one source file.
//
// A program is one allocation, the program block: the record below, then the code, the
// function table, the string table, the variable table and the inherit table, each
// starting on an 8-byte boundary. Only `name`, `line_numbers` and the derived tables live
// outside the block, so locate_out/locate_in can turn the block into an address-free form
// and back.
//
// The derived tables are what the evaluation machine makes of the code (the pre-decoded
// form, interpreter/predecode.h), in one allocation of their own: made at the first call
// into the program, never by compiling or loading it, and dropped when the program is
// swapped out (made again at the next call). A program that never runs never has them.
//
// Inheritance is by copying: a program that inherits Q carries a copy of Q's function
// and variable tables at `function_index_offset` / `variable_index_offset`, so every
// function it can reach has one index in its own table (see resolve_function).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Type words: the low byte is the basic type, the high byte the modifiers.
constexpr int TYPE_UNKNOWN = 0;
constexpr int TYPE_VOID = 1;
constexpr int TYPE_NUMBER = 2;
constexpr int TYPE_STRING = 3;
constexpr int TYPE_OBJECT = 4;
constexpr int TYPE_MAPPING = 5;
constexpr int TYPE_FUNCTION = 6;
constexpr int TYPE_REAL = 7;
constexpr int TYPE_BUFFER = 8;
constexpr int TYPE_ANY = 9; // mixed
constexpr int TYPE_MOD_MASK = 0xff;

constexpr int MOD_STATIC = 0x100;
constexpr int MOD_NOMASK = 0x200;
constexpr int MOD_ARRAY = 0x400;
constexpr int MOD_PRIVATE = 0x800;
constexpr int MOD_PROTECTED = 0x1000;
constexpr int MOD_PUBLIC = 0x2000;
constexpr int MOD_VARARGS = 0x4000;
constexpr int MOD_BAD = 0x8000; // never set in a valid type word

// Function flags.
constexpr int FUNC_INHERITED = 0x01;
constexpr int FUNC_UNDEFINED = 0x02;
constexpr int FUNC_STRICT_TYPES = 0x04;
constexpr int FUNC_HIDDEN = 0x08;
constexpr int FUNC_PROTOTYPE = 0x10;

// Variable flag: hidden from this program by name (private to an inherited program).
constexpr uint16_t VAR_HIDDEN = 0x08;

// "No entry" in the by-name tree and in the 16-bit index fields.
constexpr uint16_t NO_INDEX = 0xffff;

struct program;

struct function {
  char *name;               // shared string, one reference
  uint16_t offset;          // code offset, or inherit index when FUNC_INHERITED
  uint16_t inherited_index; // index in the inherited program's table
  uint16_t type;            // return type word with modifiers
  uint8_t num_local;        // locals beyond the arguments
  uint8_t num_arg;
  uint16_t left, right; // by-name tree children, NO_INDEX for none
  int16_t balance;      // -1, 0 or +1
  uint8_t flags;
};

struct variable {
  char *name; // shared string, one reference
  uint16_t type;
  uint16_t flags;
};

struct inherit {
  program *prog; // one reference
  uint16_t function_index_offset;
  uint16_t variable_index_offset;
};

struct program {
  char *name; // heap copy, outside the block
  int32_t ref;
  char *program; // the code, inside the block
  uint32_t id_number;
  uint16_t *line_numbers; // outside the block; null while swapped out
  off_t line_swap_index;  // swap place of the line-number table, -1 when none
  function *functions;
  uint16_t function_root;
  char **strings;
  variable *variable_names;
  struct inherit *inherit; // null when nothing is inherited
  uint32_t total_size;
  int32_t heart_beat;
  uint16_t *argument_types;
  uint16_t *type_start;
  uint16_t program_size;
  uint16_t num_functions;
  uint16_t num_strings;
  uint16_t num_variables;
  uint16_t num_inherited;
  // The derived tables, both in one allocation, or both null until the first call:
  unsigned char *decoded; // one dispatch byte per code byte
  uint16_t *stack_needs;  // per function: value-stack room its code needs above its locals
};

// Running totals over every program in memory: the blocks, and the derived tables of
// those that have them.
extern int64_t total_prog_block_size;
extern int64_t total_num_prog_blocks;

// Allocates a program block laid out for the given table sizes: the record zeroed, the
// table pointers and counts set, `total_size` filled in, `inherit` null when there are no
// inherits, `function_root` NO_INDEX, `heart_beat` -1, `line_swap_index` -1. The caller
// fills the tables, `name` and `line_numbers`. With `zeroed` false only the record is
// zeroed, for a caller that copies a whole block over the tables.
program *allocate_program_block(int code_size, int num_functions, int num_strings,
                                int num_variables, int num_inherited, bool zeroed = true);

// Allocates the derived tables of a program that has none (their contents undefined), and
// frees them (nothing when there are none). Both keep total_prog_block_size.
void allocate_derived_tables(program *prog);
void free_derived_tables(program *prog);

// The bytes the program holds in memory: its block and its derived tables.
size_t program_memory(const program *prog);

// Frees the block, its derived tables, its name and its line-number table. With
// `free_sub_strings` every function name, string and variable name reference is released
// as well. Inherited programs are the caller's to release: their reference counts belong
// to the object world's program bookkeeping (free_prog).
void free_program_block(program *prog, bool free_sub_strings);

// Program references: one per object using the program, per program inheriting it. The
// last release frees the program (and, with `free_sub_strings`, its names and strings, and
// releases the programs it inherits).
void reference_prog(program *prog, const char *from);
void free_prog(program *prog, bool free_sub_strings);

// Orders the case table of the string switch at `switch_offset` by the addresses of its
// labels' shared strings, as the run-time search expects. Done when a program is built
// and whenever one is loaded, since addresses differ from run to run.
void sort_string_switch(program *prog, int switch_offset);

// The next program id; ids start at 1 and are never reused in a run.
uint32_t get_id_number();

// The printed form of a type word: modifier words, the basic type, " " and "* " for an
// array ("static int ", "string * "). A malformed type word is a fatal internal error.
std::string type_to_string(int type);

// Turns the pointers inside the block into offsets from its start, and back. The
// pointers out of the block (name, line numbers, derived tables) are left as they are.
void locate_out(program *prog);
void locate_in(program *prog);

// Where function `index` of `prog` really lives: follows FUNC_INHERITED entries down the
// inherit chain, accumulating the two index offsets the evaluation machine runs with.
struct resolved_function {
  program *prog;
  function *func;
  int function_index_offset;
  int variable_index_offset;
};
resolved_function resolve_function(program *prog, int index);

// The source line of a code offset, from a line-number table (element 0 is the element
// count, element n the offset where line n ends). An offset past the last recorded line
// (the variable-initialisation code is appended there) gives 0.
int line_of_offset(const uint16_t *line_numbers, int offset);
