// The object dump: one line per object, with an estimate of the memory it holds.
#pragma once

#include <cstdio>

struct object;

// The memory held by the values in ob's variables: the texts of strings and the blocks
// of arrays, mappings, function values and buffers with what they hold in turn. Each
// container counts once, however often it is reached, so shared and cyclic data are
// measured without going round in circles. A swapped object's variables are not known
// without its program and count 0.
unsigned long data_size(const object *ob);

// The estimate the dump shows: the record with its variable slots, data_size, and the
// program's size when ob is its only user or is not a clone.
unsigned long object_memory(const object *ob);

// Writes one line per object of obj_list to f. Hidden objects appear only when
// may_see_hidden() allows; it is asked once, at the first hidden object.
void dump_all_objects(FILE *f, bool (*may_see_hidden)());

// dumpallobj([file]): the dump to the file, "/OBJ_DUMP" by default.
void f_dumpallobj(int num_arg, int instruction);
