// Buffers: reference-counted, fixed-size arrays of raw bytes.
//
// A buffer is one block: the header and then `size` bytes, zero when made. The size never
// changes. Every buffer of size 0 is the one static `null_buf`, which is never freed; its
// count is 32 bits wide because every empty buffer in the world holds one reference to it.
#pragma once

#include <cstdint>

struct buffer {
  uint32_t ref;
  uint32_t size;
  unsigned char item[1]; // `size` bytes
};

extern buffer null_buf; // the one empty buffer, never freed
buffer *null_buffer();  // null_buf with one more reference

// A zero-filled buffer of n bytes with count 1; n below 0 or above max_buffer_size raises
// "Illegal buffer size.\n".
buffer *allocate_buffer(int n);
void free_buffer(buffer *b);

// Copies `length` bytes into b at `offset` (negative: from the end). 1 on success, 0 when
// the range does not lie inside the buffer; a buffer never grows.
int write_buffer(buffer *b, int offset, const unsigned char *data, int length);

// The bytes of b from `offset` (negative: from the end), `length` of them (0: to the end;
// cut at the end), as a new heap text that stops at the first NUL byte. Null when the
// length is negative or the offset lies outside the buffer; a text longer than the
// maximum string length raises "String too long.\n".
char *read_buffer(buffer *b, int offset, int length); // a counted private text (mstring.h)
