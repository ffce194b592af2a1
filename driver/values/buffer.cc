// Buffers.
#include "values/buffer.h"

#include <cstddef>
#include <cstring>

#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "values/mstring.h"

// The count starts at 1 and moves with every reference, but free_buffer checks the address, so
// this record is never handed to xfree whatever its count.
buffer null_buf = {1, 0, {0}};

buffer *null_buffer() {
  null_buf.ref++;
  return &null_buf;
}

buffer *allocate_buffer(int n) {
  if (n < 0 || n > max_buffer_size) error("Illegal buffer size.\n");
  if (n == 0) return null_buffer();
  // The block is the header up to item plus exactly n bytes; n is at least 1 here, so the one-byte
  // item array is always covered.
  buffer *b = static_cast<buffer *>(xalloc(offsetof(buffer, item) + static_cast<size_t>(n)));
  b->ref = 1;
  b->size = static_cast<uint32_t>(n);
  memset(b->item, 0, static_cast<size_t>(n));
  return b;
}

void free_buffer(buffer *b) {
  if (--b->ref > 0 || b == &null_buf) return;
  xfree(b);
}

// Offsets are turned into positions in 64 bits, so that neither "offset + size" nor
// "offset + length" can wrap.
static int64_t position_of(const buffer *b, int offset) {
  return offset < 0 ? static_cast<int64_t>(b->size) + offset : offset;
}

int write_buffer(buffer *b, int offset, const unsigned char *data, int length) {
  int64_t start = position_of(b, offset);
  // Example: size 10, offset -3, length 3 gives start 7 and end 10, which is accepted; length 4
  // would end at 11 and is refused. Length 0 is accepted even at start == size.
  if (start < 0 || length < 0 || start + length > b->size) return 0;
  if (length > 0) memcpy(b->item + start, data, static_cast<size_t>(length));
  return 1;
}

char *read_buffer(buffer *b, int offset, int length) {
  if (length < 0) return nullptr;
  int64_t start = position_of(b, offset);
  // An empty buffer therefore always yields null, since no start lies below size 0.
  if (start < 0 || start >= b->size) return nullptr;
  int64_t end = length == 0 ? b->size : start + length;
  if (end > b->size) end = b->size;
  const char *from = reinterpret_cast<const char *>(b->item + start);
  size_t len = strnlen(from, static_cast<size_t>(end - start));
  char *text = new_mstring(len); // a buffer may be longer than the longest string
  memcpy(text, from, len);
  text[len] = '\0';
  return text;
}
