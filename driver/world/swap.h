// Program swapping: the programs of idle objects, and the line-number tables of all
// programs, are written to a scratch file and freed in memory; they are read back when
// they are needed again. "time to swap" 0 switches it all off.
#pragma once

struct object;
struct program;

// Writes ob's program out and frees it; 1 when it was swapped out. Refused (0) for a
// destructed or already swapped object, a clone, an object with a heart beat, an
// interactive one, a program shared or inherited, and a program that is running.
int swap(object *ob);
// Brings the program of a swapped object (O_SWAPPED) back.
void load_ob_from_swap(object *ob);

// Writes the program's line-number table out and frees it; 1 when it did. The table
// comes back with load_line_numbers, which does nothing when it is in memory.
int swap_line_numbers(program *prog);
void load_line_numbers(program *prog);

// Give back the swap space of an object's program (the object is brought back first
// when it is swapped) and of a program's line-number table.
void remove_swap_file(object *ob);
void remove_line_swap(program *prog);

// The "Swap information" report, to the command giver.
void print_swap_stats();
// Closes the swap file at shutdown.
void unlink_swap_file();

// swap(object)
void f_swap(int num_arg, int instruction);
