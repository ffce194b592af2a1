// The program dump: a readable listing of a program's tables and, on request, of its
// code, instruction by instruction.
#pragma once

#include <cstdio>

struct program;

// Writes the dump of `prog` to `f`: name, inherits, code bytes, functions, variables and
// strings, then the disassembly when `disassemble` is set.
void dump_program(FILE *f, const program *prog, bool disassemble);

// Writes the disassembly of the code from offset `start` up to `end`.
void disassemble(FILE *f, const program *prog, int start, int end);
