// Object records made by hand for the world tests, so that what reads and changes a
// record can be tested without the loader.
#pragma once

#include <initializer_list>

struct object;
struct program;

// A record named `name` with one reference, one const0n slot per variable of prog (which
// it takes over a reference of; may be null), no swap place.
object *make_test_object(const char *name, program *prog);
// Releases the variables, the program reference, the name and the record, whatever the
// reference count says.
void release_test_object(object *ob);

// A program block without code or functions and with one reference: the variables of
// the inherited programs in inherit order (each inherit takes a reference), then
// `own_variables` of its own.
program *make_test_program(const char *name, int own_variables,
                           std::initializer_list<program *> inherits = {});
