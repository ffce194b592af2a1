// Compile-time state shared by the lexer and the grammar: the growable work areas the
// program is assembled in, the error report, the local names of the function being
// compiled and the function table under construction.
//
// The grammar owns the life of a compilation (prologue, epilogue); the lexer reads this
// state to classify identifiers and feeds it line ends and included file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct function;

// The work areas. Each starts at 4096 bytes on first use and doubles when full.
enum {
  A_PROGRAM = 0,         // code of the functions
  A_FUNCTIONS = 1,       // function table entries
  A_STRINGS = 2,         // string table
  A_VARIABLES = 3,       // variable table
  A_LINENUMBERS = 4,     // per source line, the code offset where it ends (16-bit)
  A_INHERITS = 5,        // inherit table
  A_ARGUMENT_TYPES = 6,  // argument type words
  A_ARGUMENT_INDEX = 7,  // per function, its first argument type or 0xffff
  A_CASE_NUMBERS = 8,    // case labels of integer switches being compiled
  A_CASE_STRINGS = 9,    // case labels of string switches being compiled
  A_CASE_LABELS = 10,    // the case table of the switch being closed
  A_STRING_NEXT = 11,    // string table hash chains
  A_STRING_REFS = 12,    // string table use counts
  A_INCLUDES = 13,       // names of included files, NUL-terminated
  A_PATCH = 14,          // offsets of string switch instructions
  A_INITIALIZER = 15,    // initialisation code of global variables
  NUMAREAS = 16,
};

struct mem_area {
  char *block;
  size_t current_size;
  size_t max_size;
};
extern mem_area areas[NUMAREAS];

// Appends to a work area; the block doubles when it is full.
void grow_area(mem_area &a, size_t size);
inline void add_to_area(int area, const void *data, size_t size) {
  mem_area &a = areas[area];
  if (a.current_size + size > a.max_size) grow_area(a, size);
  memcpy(a.block + a.current_size, data, size);
  a.current_size += size;
}
// Frees every area (their contents are not released; the epilogue does that first).
void free_areas();

// Error report of a compilation: "%s: %s line %d\n" with the current file, the message
// and the current line on the error stream; after six errors nothing more is printed.
// Every error fails the compilation.
extern int num_parse_error;
void yyerror(const char *message);
// yyerror with a printf-style message.
void yyerrorf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Passes the errors printed since the last call to the error log (smart_log, flushed at
// the end) and charges each to the statistics of its file (add_errors_for_file). The
// compiler calls it when a compilation is over: both ask the master, which may load and
// so compile other files, and the compiler's state is not made to be shared.
void report_compile_errors();

// Called by the lexer at every line end of the main file: extends the line-number table
// with the current code offset until it has an entry for every line up to current_line.
void store_line_number_info();

// Called by the lexer for every included file it opens.
void save_include(const char *path);

// Local variables and arguments of the function being compiled (arguments first).
constexpr int MAX_LOCAL = 25;
extern int current_number_of_locals;
extern uint16_t type_of_locals[MAX_LOCAL];
// The index of the new local; the 26th gives "Too many local variables" and index 0.
int add_local_name(const char *name, int type);
// The index of the local of that name, the one declared last; -1 when there is none.
int lookup_local_name(const char *name);
// The same for a name already turned into its shared string (null: no such name).
int lookup_local_shared(const char *shared);
void free_all_local_names();

// The function table under construction lives in A_FUNCTIONS, with its by-name tree
// rooted at a_functions_root.
extern uint16_t a_functions_root;
inline function *function_entries() { return reinterpret_cast<function *>(areas[A_FUNCTIONS].block); }
int num_function_entries();
// Appends an entry (taking over its shared name reference) and enters it into the tree.
int append_function_entry(const function &entry);
// Releases the names of the entries and empties the table.
void discard_function_entries();
// The index of the visible (not hidden) function of that name, or -1.
int defined_function(const char *name);
int defined_function_shared(const char *shared);
