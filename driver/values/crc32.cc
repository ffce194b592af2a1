// CRC-32, table driven.
#include "values/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    // Each entry is its index run through eight reflected shift-and-xor steps.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

} // namespace

uint32_t compute_crc32(const unsigned char *data, size_t length) {
  uint32_t value = 0xFFFFFFFFu;
  // One byte per step, low bits first; the final value is returned without the usual inversion.
  for (size_t i = 0; i < length; i++) value = (value >> 8) ^ crc_table[(value ^ data[i]) & 0xff];
  return value;
}
