// The preprocessor and lexer: one pass that reads characters, follows directives and
// #include, expands macros by pushing their text back into the input, skips false
// conditional branches and hands the grammar one token per yylex() call (tokens.h).
#pragma once

#include <cstdio>

#include "compiler/tokens.h"

// The file being read: mudlib-relative, set by the caller for the main file and replaced
// by the path found while an included file is read.
extern char *current_file;
extern int current_line; // line being read in the current file
extern int total_lines;  // lines read in this compilation

extern int pragma_strict_types;
extern int pragma_save_binaries;

// Builds the include search list from the configured "include directories" (a list
// separated by ":"). A missing list or an illegal directory stops the driver.
void set_inc_list(const char *text);
// Drops the include search list.
void free_inc_list();

// Begins the compilation of the main file (its name already in current_file): defines
// the predefined and the -D macros and resets the input state. The caller keeps the
// stream and closes it.
void start_new_file(FILE *stream);

// Closes every included file and frees the conditionals and the macros.
void end_new_file();

// The name of the main file, also while an included file is read.
const char *main_file_name();
