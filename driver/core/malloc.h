// The driver's allocator: every allocation, standard containers included, goes through
// the counting wrappers; xalloc never returns null.
#pragma once

#include <cstddef>
#include <cstdint>

void wrappedmalloc_init();
void *wrappedmalloc(size_t size);
void *wrappedcalloc(size_t count, size_t size);
void *wrappedrealloc(void *block, size_t size);
void wrappedfree(void *block);

// Allocation that never returns null: frees the emergency reserve once, then gives up
// with exit code 2 (3 when called again after that).
void *xalloc(size_t size);
void *xrealloc(void *block, size_t size);
void xfree(void *block);

// The longest string in characters: max_string_length, 0 when that is not positive.
size_t string_length_limit();
// A heap copy of the text, cut to the longest string.
char *string_copy(const char *text);
// Raises "String too long.\n" when a string of `length` characters would be longer than
// the longest string. Results are measured before they are built, so that nothing of
// an oversized one is ever allocated (values/mstring.h makes the blocks of string values).
void check_string_length(uint64_t length);

// The emergency reserve; `slow_shut_down_to_do` is set when it had to be freed.
void allocate_reserved_area(size_t size);
extern int slow_shut_down_to_do;
// The bytes of the emergency reserve while it is held, 0 once freed (or never made).
size_t reserved_area_held();

struct malloc_counters {
  unsigned long allocs, frees, reallocs;
};
extern malloc_counters malloc_stats;
void dump_malloc_data();
