// The compiler: turns the token stream of one source file into a program, in one pass.
//
// The grammar's actions check types and emit bytecode directly into the work areas of
// compiler_shared.h; there is no syntax tree. At the end the areas are packed into one
// program block.
#pragma once

#include <cstdio>

struct program;

// The result of the last compilation, or null when it failed or stopped for an inherit.
extern program *prog;
// The name of an inherited file that is not loaded yet (heap text), or null. The loader
// loads that file and compiles this one again.
extern char *inherit_file;

// Runs a compilation of the main file: the caller has put its name in current_file and
// called start_new_file. Afterwards `prog` holds the program (with one reference) or null.
void compile_file();

// Compiles the source read from `stream` as the file `name` (mudlib-relative, with its
// ".c"): sets current_file, runs start_new_file, compile_file and end_new_file. Returns
// `prog`.
program *compile_source(const char *name, FILE *stream);

// "/" followed by the name without its last two characters; a name of 2 characters or
// fewer is copied unchanged. A heap text.
char *the_file_name(const char *name);
