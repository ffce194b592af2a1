// Mappings: reference-counted hash tables from key values to values.
//
// The table is a power-of-two array of bucket chains (8 to 32768 buckets); a key lives in
// bucket hash & (table_size - 1), new nodes at the head of their chain. Each node keeps
// its key's hash, so that doubling the table splits every chain without rehashing. The
// table doubles when the number of non-empty buckets reaches 80% of the buckets, and never
// shrinks; beyond 32768 buckets the chains simply grow longer.
//
// Keys are equal by sameval(): numbers, arrays, objects and mappings by value or identity,
// strings by text. A float, function or buffer key equals nothing, not even itself: each
// insertion of one adds an entry that no look-up finds.
//
// Traversal order (keys, values, printing, saving and every pair copy) is bucket by
// bucket in ascending index, each chain from its head.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct statgroup;

struct mapping_node {
  mapping_node *next;
  svalue values[2]; // key, value
  uint32_t hashval; // mapping_key_hash of the key
};

struct mapping {
  uint32_t ref;
  mapping_node **table;
  uint32_t table_size; // buckets: a power of two from 8 to MAX_MAPPING_TABLE_SIZE
  uint32_t filled;     // non-empty buckets
  uint32_t fill_limit; // table_size * 80 / 100: the table doubles when filled reaches it
  uint32_t count;      // entries
  statgroup *stats[2]; // statistics owners, charged two per entry
};

constexpr uint32_t MAX_MAPPING_TABLE_SIZE = 32768;

// Mappings alive, their bytes (records, bucket arrays and nodes) and their entries.
extern int num_mappings;
extern int64_t total_mapping_size;
extern int total_mapping_nodes;

// The hash of a key: a number's absolute value; a weighted sum over the first 25
// characters of a string (or an object's name); the identity of an array or mapping;
// 0 for anything else.
uint32_t mapping_key_hash(const svalue *key);

// An empty mapping with count 1, its table sized for n entries (n cut to the configured
// maximum mapping size and to at most 32768 buckets).
mapping *allocate_mapping(int n);
void free_mapping(mapping *m);
// Releases the entries of a mapping whose count has reached zero and frees it (for
// release_container).
void free_mapping_record(mapping *m);

// The value stored under key, or &const0u.
svalue *find_in_mapping(mapping *m, const svalue *key);
// The value slot of key, made (holding const0n) when missing; with `clear` an existing
// value is released and replaced by const0n. Null when a new entry would exceed the
// maximum mapping size: the caller then raises mapping_too_large().
svalue *find_for_insert(mapping *m, const svalue *key, int clear);
// Removes key's entry; a missing key is no error.
void mapping_delete(mapping *m, const svalue *key);

// The mapping of a literal: n values taken as key, value, key, value; a later key
// overwrites an earlier equal one. The values are borrowed.
mapping *load_mapping_from_aggregate(svalue *values, int n);
// A new mapping with m1's pairs and then m2's (m2 wins on equal keys).
mapping *add_mapping(mapping *m1, mapping *m2);
// Inserts m2's pairs into m1 (the += operator). Pairs inserted before the size limit
// raises its error stay.
void absorb_mapping(mapping *m1, mapping *m2);
// A new mapping of (k, m2[v]) for every pair (k, v) of m1 whose v is a key of m2.
mapping *compose_mapping(mapping *m1, mapping *m2);
// The keys / the values in traversal order, at most max_array_size of them.
array *mapping_indices(mapping *m);
array *mapping_values(mapping *m);

// Calls visit(m, node, data) for every entry in traversal order; a non-zero result stops
// the walk. The next node is fetched before visit runs, so visit may free the node it is
// given.
void mapTraverse(mapping *m, int (*visit)(mapping *, mapping_node *, void *), void *data);

// Raises "Mapping exceeded maximum allowed size of %d.\n".
[[noreturn]] void mapping_too_large();
