// The driver's two string hashes, both built on Pearson's 256-entry permutation table.
#pragma once

// 16-bit hash of at most `limit` leading characters (string table, program cache).
int whashstr(const char *s, int limit);

// Bucket number in [0, size) from at most limit + 1 leading characters (macro table).
int hashstr(const char *s, int limit, int size);

// A general hash of a whole text (FNV-1a), for the driver's name tables: every character
// counts, so names that share a long beginning (file names) still spread over the buckets.
unsigned name_hash(const char *s);
