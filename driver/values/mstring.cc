// Private strings: counted heap texts (see mstring.h).
#include "values/mstring.h"

#include <cstring>

#include "core/debug.h"
#include "core/malloc.h"

mstring_counters mstring_stats;

static char *allocate(size_t length) {
  // The block holds header, characters and NUL; its size must fit the 32-bit size field, and
  // anything larger is fatal rather than an error.
  size_t size = sizeof(mstring_header) + length + 1;
  if (size > UINT32_MAX) fatal("Private string of %zu bytes.\n", size);
  auto *h = static_cast<mstring_header *>(xalloc(size));
  h->ref = 1;
  h->size = static_cast<uint32_t>(size);
  mstring_stats.count++;
  mstring_stats.bytes += static_cast<int64_t>(size);
  // The caller gets the address just past the header, the place mstring_head steps back from.
  return reinterpret_cast<char *>(h + 1);
}

char *new_mstring(uint64_t length) {
  check_string_length(length);
  return allocate(static_cast<size_t>(length));
}

char *mstring_copy_n(const char *text, size_t n) {
  char *copy = allocate(n);
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// strnlen stops at the maximum string length, so a longer text is copied cut instead of raising.
char *mstring_copy(const char *text) { return mstring_copy_n(text, strnlen(text, string_length_limit())); }

char *mstring_adopt(char *heap_text) {
  // A new block is made because a counted text needs its header just ahead of the characters.
  char *copy = mstring_copy_n(heap_text, strlen(heap_text));
  xfree(heap_text);
  return copy;
}

void mstring_free(char *text) {
  mstring_header *h = mstring_head(text);
  if (--h->ref > 0) return;
  mstring_stats.count--;
  mstring_stats.bytes -= h->size;
  xfree(h);
}

char *mstring_resize(char *text, size_t length) {
  mstring_header *h = mstring_head(text);
  // A shared text is copied and this holder's reference dropped; the count stays above zero, so
  // the old block lives on for its other holders.
  if (h->ref > 1) {
    size_t keep = strnlen(text, length);
    char *copy = allocate(length);
    memcpy(copy, text, keep);
    copy[keep] = '\0';
    h->ref--;
    return copy;
  }
  size_t size = sizeof(mstring_header) + length + 1;
  if (size > UINT32_MAX) fatal("Private string of %zu bytes.\n", size);
  mstring_stats.bytes += static_cast<int64_t>(size) - h->size;
  h = static_cast<mstring_header *>(xrealloc(h, size));
  h->size = static_cast<uint32_t>(size);
  return reinterpret_cast<char *>(h + 1);
}

char *mstring_unshare(char *text) {
  mstring_header *h = mstring_head(text);
  if (h->ref == 1) return text;
  h->ref--;
  return mstring_copy_n(text, strlen(text));
}
