// The table of simulated efuns that the lexer consults: a copy of the function table of
// the simul_efun object's program, rebuilt whenever that object is loaded.
//
// Only functions another object may call by name are offered: entries that are hidden,
// only declared, static or private are left out, so a helper the simul_efun file keeps
// to itself never shadows a name in other programs.
#pragma once

#include <cstdint>

struct function;
struct program;

// Rebuilds the table from the program (the previous table is freed).
void get_simul_efuns(const program *prog);

// The entry of the simulated efun of that name, or null.
const function *find_simul_efun(const char *name);
const function *find_simul_efun_shared(const char *shared);

// Empties the table.
void free_simul_efuns();

extern int num_simul_efuns;
