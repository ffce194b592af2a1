// Compile-time state shared by the lexer and the grammar.
#include "compiler/compiler_shared.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compiler/functab_tree.h"
#include "compiler/lex.h"
#include "compiler/program.h"
#include "core/malloc.h"
#include "text/file.h"
#include "values/stralloc.h"
#include "world/mudlib_stats.h"

// The work areas of the compilation in progress; each grows through grow_area.
mem_area areas[NUMAREAS];
int num_parse_error;
int current_number_of_locals;
uint16_t type_of_locals[MAX_LOCAL];
// The root of the by-name tree over A_FUNCTIONS; NO_INDEX while the tree is empty.
uint16_t a_functions_root = NO_INDEX;

// Shared strings owned here until free_all_local_names.
static char *local_names[MAX_LOCAL];

constexpr size_t START_BLOCK_SIZE = 4096;

void grow_area(mem_area &a, size_t size) {
  // The size doubles from 4096 until the data fits. For example, a 4096-byte area holding 4000
  // bytes grows to 8192 for 200 more. current_size is left unchanged.
  size_t want = a.max_size ? a.max_size : START_BLOCK_SIZE;
  while (a.current_size + size > want) want *= 2;
  a.block = static_cast<char *>(xrealloc(a.block, want));
  a.max_size = want;
}

void free_areas() {
  for (mem_area &a : areas) {
    xfree(a.block);
    // Each area is emptied so the next compilation starts from nothing. Strings referenced from
    // the blocks are not freed here.
    a = mem_area{};
  }
  a_functions_root = NO_INDEX;
}

// The errors printed during the compilation. They reach the master (its log_error through
// smart_log, and through add_errors_for_file the statistics) only once it is over.
struct reported_error {
  std::string file;
  int line;
  std::string message;
};
static std::vector<reported_error> unreported_errors;

void yyerror(const char *message) {
  // After six counted errors, further ones are neither printed nor counted.
  if (num_parse_error > 5) return;
  const char *file = current_file ? current_file : "";
  fprintf(stderr, "%s: %s line %d\n", file, message, current_line);
  fflush(stderr);
  unreported_errors.push_back({file, current_line, message});
  num_parse_error++;
}

void report_compile_errors() {
  // Taken over first: a compilation the master causes reports its own errors.
  std::vector<reported_error> errors;
  errors.swap(unreported_errors);
  for (const reported_error &e : errors) smart_log(e.file.c_str(), e.line, e.message.c_str(), 0);
  if (!errors.empty()) smart_log(nullptr, 0, nullptr, 1);
  for (const reported_error &e : errors) add_errors_for_file(e.file.c_str(), 1);
}

void yyerrorf(const char *format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  yyerror(message);
}

void store_line_number_info() {
  uint16_t offset = static_cast<uint16_t>(areas[A_PROGRAM].current_size);
  while (areas[A_LINENUMBERS].current_size / sizeof(uint16_t) < static_cast<size_t>(current_line))
    add_to_area(A_LINENUMBERS, &offset, sizeof offset);
}

// Every included file is recorded, those included before a `#pragma save_binary` too:
// a cached program depends on all of them.
void save_include(const char *path) { add_to_area(A_INCLUDES, path, strlen(path) + 1); }

int add_local_name(const char *name, int type) {
  if (current_number_of_locals >= MAX_LOCAL) {
    yyerror("Too many local variables");
    // 0 is also a valid index.
    return 0;
  }
  int i = current_number_of_locals++;
  local_names[i] = make_shared_string(name);
  type_of_locals[i] = static_cast<uint16_t>(type);
  return i;
}

int lookup_local_name(const char *name) {
  return current_number_of_locals ? lookup_local_shared(findstring(name)) : -1;
}

int lookup_local_shared(const char *shared) {
  if (!shared) return -1;
  // The search runs from the newest local, so a later name shadows an earlier one.
  for (int i = current_number_of_locals - 1; i >= 0; i--)
    if (local_names[i] == shared) return i;
  return -1;
}

void free_all_local_names() {
  for (int i = 0; i < current_number_of_locals; i++) free_string(local_names[i]);
  current_number_of_locals = 0;
}

int num_function_entries() {
  return static_cast<int>(areas[A_FUNCTIONS].current_size / sizeof(function));
}

int append_function_entry(const function &entry) {
  int index = num_function_entries();
  add_to_area(A_FUNCTIONS, &entry, sizeof entry);
  add_function(function_entries(), &a_functions_root, index);
  return index;
}

void discard_function_entries() {
  for (int i = 0; i < num_function_entries(); i++) free_string(function_entries()[i].name);
  // The names are freed and the area is truncated; the block is kept.
  areas[A_FUNCTIONS].current_size = 0;
  a_functions_root = NO_INDEX;
}

int defined_function(const char *name) {
  return a_functions_root == NO_INDEX ? -1 : defined_function_shared(findstring(name));
}

int defined_function_shared(const char *shared) {
  if (!shared || a_functions_root == NO_INDEX) return -1;
  int i = lookup_function(function_entries(), a_functions_root, shared);
  // Hidden entries are never found by name.
  if (i < 0 || (function_entries()[i].flags & FUNC_HIDDEN)) return -1;
  return i;
}
