// The counting allocator and the emergency reserve.
// <malloc.h> (for mallopt) declares a function named as the counters are here.
#define malloc_stats glibc_malloc_stats
#include <malloc.h>
#undef malloc_stats

#include "core/malloc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "core/debug.h"
#include "core/config.h"
#include "interpreter/errors.h"
#include "net/comm.h"

malloc_counters malloc_stats;
int slow_shut_down_to_do;

static void *reserved_area;
static size_t reserved_area_size;
static bool out_of_memory;

// The heap is kept from one evaluation to the next: blocks up to 32 MB (a long string, a
// big mapping's table, a sorted copy of an array) come from the heap instead of mappings
// of their own that are made and unmade every time, up to 64 MB free at the heap's top
// stay there instead of going back to the system, and the heap grows in steps of 4 MB.
// The defaults adapt slowly and trimmed the top after nearly every evaluation that built
// something large.
void wrappedmalloc_init() {
  malloc_stats = {};
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
}

void *wrappedmalloc(size_t size) {
  malloc_stats.allocs++;
  return malloc(size);
}

void *wrappedcalloc(size_t count, size_t size) {
  malloc_stats.allocs++;
  return calloc(count, size);
}

void *wrappedrealloc(void *block, size_t size) {
  malloc_stats.reallocs++;
  return realloc(block, size);
}

void wrappedfree(void *block) {
  if (!block) return;
  malloc_stats.frees++;
  free(block);
}

static void write_stdout(const char *text) {
  ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
}

void allocate_reserved_area(size_t size) {
  if (size > 0) reserved_area = xalloc(size);
  reserved_area_size = size;
}

size_t reserved_area_held() { return reserved_area ? reserved_area_size : 0; }

// Called when the system has no memory for a block: frees the reserve once (the
// backend loop then offers the master a slow shutdown), otherwise gives up.
static void memory_exhausted() {
  if (reserved_area) {
    wrappedfree(reserved_area);
    reserved_area = nullptr;
    write_stdout("Temporarily out of MEMORY. Freeing reserve.\n");
    slow_shut_down_to_do = 6;
    return;
  }
  out_of_memory = true;
  write_stdout("Totally out of MEMORY.\n");
  dump_trace_without_variables();
  exit(2);
}

void *xalloc(size_t size) {
  if (size == 0) fatal("Tried to allocate 0 bytes.\n");
  for (;;) {
    if (out_of_memory) exit(3);
    if (void *block = wrappedmalloc(size)) return block;
    memory_exhausted();
  }
}

void *xrealloc(void *block, size_t size) {
  if (size == 0) fatal("Tried to allocate 0 bytes.\n");
  for (;;) {
    if (out_of_memory) exit(3);
    if (void *grown = wrappedrealloc(block, size)) return grown;
    memory_exhausted();
  }
}

void xfree(void *block) { wrappedfree(block); }

size_t string_length_limit() { return max_string_length > 0 ? static_cast<size_t>(max_string_length) : 0; }

char *string_copy(const char *text) {
  size_t len = strnlen(text, string_length_limit());
  char *copy = static_cast<char *>(xalloc(len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

void check_string_length(uint64_t length) {
  if (length > string_length_limit()) error("String too long.\n");
}

void dump_malloc_data() {
  add_message("using wrapped malloc:\n\n");
  add_message("#alloc calls:     %10lu\n", malloc_stats.allocs);
  add_message("#free calls:      %10lu\n", malloc_stats.frees);
  add_message("#alloc - #free:   %10lu\n", malloc_stats.allocs - malloc_stats.frees);
  add_message("#realloc calls:   %10lu\n", malloc_stats.reallocs);
}

// Standard containers and every `new` go through the same counted allocator. A request
// of 0 bytes is legal in C++ and gets a block of its own.
void *operator new(size_t size) { return xalloc(size ? size : 1); }
void *operator new[](size_t size) { return xalloc(size ? size : 1); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  return xalloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return xalloc(size ? size : 1);
}
void operator delete(void *block) noexcept { wrappedfree(block); }
void operator delete[](void *block) noexcept { wrappedfree(block); }
void operator delete(void *block, size_t) noexcept { wrappedfree(block); }
void operator delete[](void *block, size_t) noexcept { wrappedfree(block); }
