// The driver's string hashes: two on Pearson's 256-entry permutation table, and FNV-1a.
#pragma once

#include <cstddef>

// 16-bit hash of at most `limit` leading characters; its exact values are meant for the
// compiled-program cache's stamp.
int whashstr(const char *s, int limit);

// Bucket number in [0, size) from at most limit + 1 leading characters (macro table).
int hashstr(const char *s, int limit, int size);

// A general hash of a whole text (FNV-1a), for the driver's name tables and the shared
// strings: every character counts, so names that share a long beginning (file names)
// still spread over the buckets.
unsigned name_hash(const char *s);
// The same over the first len characters.
unsigned name_hash(const char *s, size_t len);
// The same a character at a time, for a reader that meets the characters anyway:
// name_hash(s, len) is name_hash_step applied to s[0] .. s[len - 1] from name_hash_start().
constexpr unsigned FNV_BASIS = 2166136261u, FNV_PRIME = 16777619u;
inline unsigned name_hash_start() { return FNV_BASIS; }
inline unsigned name_hash_step(unsigned h, unsigned char c) { return (h ^ c) * FNV_PRIME; }
