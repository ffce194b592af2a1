// Program replacement: an object whose own program only adds to an inherited one can drop
// its own code and run on the inherited program alone.
//
// The efun only records the wish; the object keeps running its own program until the
// backend loop calls replace_programs() at the start of its next pass, when nothing runs.
#pragma once

struct object;
struct program;

struct replace_ob {
  object *ob;         // one reference
  program *new_prog;  // the inherited program to switch to; one reference
  int var_offset;     // index of new_prog's first variable among ob's variables
  replace_ob *next;
};

// Pending replacements, at most one per object.
extern replace_ob *obj_list_replace;

// Carries out and empties the pending replacements. The backend loop calls it at the
// start of every pass, before destructed objects are finished.
void replace_programs();

// replace_program(file), for the current object.
void f_replace_program(int num_arg, int instruction);
