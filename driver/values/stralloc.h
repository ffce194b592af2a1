// Shared strings: every distinct shared text is stored once in a global table, so two
// shared strings are equal exactly when their pointers are equal.
//
// A shared string is handed out as a pointer to its characters; the block header (chain
// link, size, reference count) lies just ahead of them, so taking and giving up a
// reference needs no look-up. A count that reaches 65535 marks the string permanent.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned STRING_PERMANENT = 65535;

// Buckets of the table at start-up: the smallest power of two above the configured size
// (the table doubles as strings outnumber them).
unsigned string_table_buckets(int hash_table_size);
void init_strings();
char *make_shared_string(const char *text);
// The same for the first len characters of text (fewer when a NUL comes first).
char *make_shared_string(const char *text, size_t len);
char *ref_string(char *shared);
void free_string(char *shared);
char *findstring(const char *text);
// findstring for a text whose length and name_hash (hash.h) the caller knows already (the
// lexer's names): text[len] is its NUL.
char *findstring(const char *text, size_t len, unsigned hash);
int add_string_status(int verbose);

// Inspection for status reports and tests (the bucket count is the current one).
unsigned shared_string_refs(const char *shared);
int shared_string_bucket_count();
int shared_string_bucket_of(const char *text);
const char *shared_string_bucket_head(int bucket);

// Table statistics, maintained on every operation.
struct string_stats {
  int64_t num_distinct, bytes_distinct;
  int64_t allocd_strings, allocd_bytes;
  int64_t overhead_bytes;
  int64_t search_len, num_str_searches;
};
extern string_stats str_stats;
