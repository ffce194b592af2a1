// Password hashing with DES.
//
// DES works here on 64-bit integers whose bit 1 (in the standard's numbering) is the most
// significant: every permutation table below lists, for each output bit from the most
// significant down, the number of the input bit it takes. The tables are those of the
// DES standard. Speed does not matter (a hash is 25 encryptions, asked for at log-in), so
// every permutation is a plain loop over its table.
#include "text/crypt.h"

#include <crypt.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/malloc.h"

namespace {

// Initial permutation; the final permutation is its inverse.
const uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                        38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                        36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                        34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Expansion of the 32-bit half block to 48 bits; the salt swaps entries i and i + 24.
const uint8_t E[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Permutation of the S-box outputs.
const uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Key schedule: the 56 key bits (parity bits dropped), the left rotations of each round's
// two 28-bit halves, and the choice of 48 of the 56 bits as the round key.
const uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The eight S-boxes, each 4 rows of 16, row chosen by the outer bits of the 6-bit input
// and column by the inner four.
const uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9, 7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1, 7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0, 15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8, 12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0, 15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9, 3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The bits of `in` (numbered 1..width from the most significant) picked by table[0..n-1],
// as an n-bit number.
uint64_t permute(uint64_t in, const uint8_t *table, int n, int width) {
  uint64_t out = 0;
  for (int i = 0; i < n; i++) out = out << 1 | ((in >> (width - table[i])) & 1);
  return out;
}

uint32_t rotate28(uint32_t half, int by) { return ((half << by) | (half >> (28 - by))) & 0xFFFFFFF; }

// The round function: expansion (with the salted table), key mixing, S-boxes, P.
uint32_t feistel(uint32_t r, uint64_t subkey, const uint8_t *expansion) {
  uint64_t x = permute(r, expansion, 48, 32) ^ subkey;
  uint32_t out = 0;
  for (int b = 0; b < 8; b++) {
    unsigned six = static_cast<unsigned>(x >> (42 - 6 * b)) & 63;
    unsigned row = (six >> 4 & 2) | (six & 1), column = six >> 1 & 15;
    out = out << 4 | S[b][row * 16 + column];
  }
  return static_cast<uint32_t>(permute(out, P, 32, 32));
}

uint64_t des_encrypt(uint64_t block, const uint64_t subkeys[16], const uint8_t *expansion) {
  block = permute(block, IP, 64, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; round++) {
    uint32_t next = l ^ feistel(r, subkeys[round], expansion);
    l = r;
    r = next;
  }
  return permute(static_cast<uint64_t>(r) << 32 | l, FP, 64, 64);
}

void key_schedule(uint64_t key, uint64_t subkeys[16]) {
  uint64_t cd = permute(key, PC1, 56, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
  for (int round = 0; round < 16; round++) {
    c = rotate28(c, SHIFTS[round]);
    d = rotate28(d, SHIFTS[round]);
    subkeys[round] = permute(static_cast<uint64_t>(c) << 28 | d, PC2, 48, 56);
  }
}

// The 6-bit value of a salt character: its place in CRYPT_ALPHABET. Characters outside
// the alphabet get the low 6 bits of the same arithmetic, so every salt hashes to
// something and the alphabet's own characters keep their places.
unsigned salt_value(unsigned char c) {
  int v = c;
  if (v > 'Z') v -= 6;
  if (v > '9') v -= 7;
  return static_cast<unsigned>(v - '.') & 63;
}

} // namespace

void crypt_password(const char *text, const char *salt, char out[CRYPT_RESULT_LENGTH + 1]) {
  // The key: each of the first 8 characters shifted left by one, so that its 7 low bits
  // are key bits and the parity bit that PC1 drops is 0.
  uint64_t key = 0;
  bool ended = false;
  for (int i = 0; i < 8; i++) {
    unsigned char c = ended ? 0 : static_cast<unsigned char>(text[i]);
    if (c == 0) ended = true;
    key = key << 8 | static_cast<uint8_t>(c << 1);
  }
  uint64_t subkeys[16];
  key_schedule(key, subkeys);

  uint8_t expansion[48];
  for (int i = 0; i < 48; i++) expansion[i] = E[i];
  for (int k = 0; k < 2; k++) {
    char c = salt[0] && (k == 0 || salt[1]) ? salt[k] : '\0';
    out[k] = c ? c : '.';
    unsigned bits = c ? salt_value(static_cast<unsigned char>(c)) : 0;
    for (int j = 0; j < 6; j++) {
      if (!(bits >> j & 1)) continue;
      int i = 6 * k + j;
      uint8_t t = expansion[i];
      expansion[i] = expansion[i + 24];
      expansion[i + 24] = t;
    }
  }

  uint64_t block = 0;
  for (int i = 0; i < 25; i++) block = des_encrypt(block, subkeys, expansion);

  // 64 bits in 11 characters of 6, the last padded with two zero bits.
  for (int i = 0; i < 11; i++) {
    int shift = 58 - 6 * i;
    unsigned v = static_cast<unsigned>((shift >= 0 ? block >> shift : block << -shift) & 63);
    out[2 + i] = CRYPT_ALPHABET[v];
  }
  out[CRYPT_RESULT_LENGTH] = '\0';
}

// A prefix alone ("$" id "$", nothing after) asks for a new salt.
static bool is_bare_prefix(const char *setting) {
  const char *end = strchr(setting + 1, '$');
  return end && end[1] == '\0';
}

char *crypt_modern(const char *text, const char *setting) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (is_bare_prefix(setting)) {
    if (!crypt_gensalt_rn(setting, 0, nullptr, 0, salt, sizeof salt)) return nullptr;
    setting = salt;
  }
  auto data = std::make_unique<crypt_data>(); // some 32 kB: not on the stack
  const char *hash = crypt_rn(text, setting, data.get(), sizeof(crypt_data));
  if (!hash || hash[0] == '*') return nullptr;
  size_t n = strlen(hash);
  char *copy = static_cast<char *>(xalloc(n + 1));
  memcpy(copy, hash, n + 1);
  return copy;
}
