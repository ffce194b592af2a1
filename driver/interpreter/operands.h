// Readers of the operands that follow an opcode in the code: little-endian, unaligned.
// Assembling from bytes keeps them independent of the host's byte order; the compiler
// turns each into a single load.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t read_u16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int32_t read_i32(const unsigned char *p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

inline float read_float(const unsigned char *p) {
  uint32_t u = static_cast<uint32_t>(read_i32(p));
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// The key of a string case: the address of the label's shared string, pointer-sized.
inline uintptr_t read_pointer(const unsigned char *p) {
  uintptr_t v = 0;
  for (size_t i = 0; i < sizeof v; i++) v |= static_cast<uintptr_t>(p[i]) << (8 * i);
  return v;
}
