// Reading and writing the operands of the bytecode: little-endian and unaligned.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t read_u16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int32_t read_i32(const unsigned char *p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

inline float read_float(const unsigned char *p) {
  uint32_t bits = static_cast<uint32_t>(read_i32(p));
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

inline void write_u16(unsigned char *p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void write_i32(unsigned char *p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Case tables of the switch instruction: 6-byte entries, a 32-bit key and a 16-bit code
// offset, in ascending key order. An integer table's key is the case value. A string
// table's key is the label's index in the program's string table (-1 for the label 0),
// and the entries are ordered by the address of the indexed shared string (0 for -1), so
// that the run-time search compares addresses; the order is settled when the program is
// built or loaded (sort_string_switch).
constexpr int SWITCH_DIRECT = 0xFE;
constexpr int CASE_ENTRY_SIZE = 6;
constexpr int MAX_SWITCH_SIZE_CLASS = 13;

inline bool switch_is_string_table(int kind) { return (kind & 0x0F) == 0x0F; }
