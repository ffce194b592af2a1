// Arrays: reference-counted, fixed-size vectors of values.
//
// An array is one block: the header and then `size` svalues. Every array of size 0 is the
// one static `null_vector`, which is never freed; its count is 32 bits wide because every
// empty array in the world holds one reference to it. Sizes are 32 bits too, so the
// configured maximum may exceed 65535.
//
// Each array remembers its statistics owners (the domain and author records of the object
// that was running when it was made) and charges its element count to them while it lives.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct statgroup;

struct array {
  uint32_t ref;
  uint32_t size;
  statgroup *stats[2]; // statistics owners, either may be none
  svalue item[1];      // `size` elements
};

extern array null_vector; // the one empty array, never freed

// Arrays alive (the empty array not counted) and their bytes (header plus elements).
extern int num_arrays;
extern int64_t total_array_size;

// ---- Statistics owners, shared with mappings ----

// Installed by the statistics module: adds `amount` to the array totals of both owners
// (each when present). Until it is installed the charges go nowhere.
extern void (*add_array_size_hook)(statgroup *const owners[2], int amount);
// The owners of a new container: those of the current object, or none.
void assign_container_owners(statgroup *owners[2]);
// Charges `amount` (elements, or two per mapping entry) to the owners.
void charge_container_owners(statgroup *const owners[2], int amount);

// ---- Allocation ----

array *null_array(); // null_vector with one more reference
// A new array of n zeros with count 1; n below 0 or above max_array_size raises
// "Illegal array size.\n". n = 0 gives null_array().
array *allocate_array(int n);
void free_vector(array *v);
// Releases the elements of an array whose count has reached zero and frees the record
// (for release_container).
void free_array_record(array *v);

// ---- Operations. Results come with one reference for the caller. ----

// Elements from..to inclusive (from cut to 0, to cut to the last index).
array *slice_array(array *a, int from, int to);
// The concatenation; takes over both references. Raises "Illegal array size.\n" when the
// sum exceeds max_array_size, before taking over anything.
array *add_array(array *a, array *b);
// The elements of a that do not occur in b, in a's order. a is borrowed (destructed objects
// in it become 0); b must be held by the caller alone: its elements are used up (left as
// zeros) and the caller releases its record afterwards.
array *subtract_array(array *a, array *b);
// The values in both, each as often as in the operand that holds it fewer times, in the
// internal value order; takes over both references.
array *intersect_array(array *a, array *b);
// The pieces of s between occurrences of d (see the .cc for the exact rules).
array *explode_string(const char *s, const char *d);
// The string elements of a joined with d, as a new heap text; a result longer than the
// maximum string length raises "String too long.\n".
char *implode_string(array *a, const char *d); // a counted private text (mstring.h)
// Sorts a in place by the built-in order of strings, ints, floats or arrays of them (by
// their first elements): ascending when dir >= 0, descending otherwise.
void builtin_sort_array(array *a, int dir);
// Whether two values are the same for grouping and for mapping keys: same type and same
// number, record or text; floats, functions and buffers are never the same.
int sameval(const svalue *x, const svalue *y);
