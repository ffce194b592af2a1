// Buffers: reference-counted, fixed-size arrays of raw bytes.
#pragma once

#include <cstdint>

struct buffer {
  uint32_t ref;
  uint32_t size;
  unsigned char item[1]; // `size` bytes
};

extern buffer null_buf; // the one empty buffer, never freed
void free_buffer(buffer *b);
