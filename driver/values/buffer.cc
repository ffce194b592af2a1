// Buffers.
#include "values/buffer.h"

#include "core/malloc.h"

buffer null_buf = {1, 0, {0}};

void free_buffer(buffer *b) {
  if (--b->ref > 0 || b == &null_buf) return;
  xfree(b);
}
