// Mappings: reference-counted hash tables from key values to values.
#pragma once

#include <cstdint>

#include "values/svalue.h"

struct mapping_node {
  mapping_node *next;
  svalue values[2]; // key, value
  uint32_t hashval;
};

struct mapping {
  uint32_t ref;
  mapping_node **table;
  uint32_t table_size; // buckets: a power of two from 8 to 32768
  uint32_t filled;     // non-empty buckets
  uint32_t fill_limit;
  uint32_t count;      // entries
};

void free_mapping(mapping *m);

// Calls visit(m, node, data) for every entry in traversal order (buckets ascending, each
// chain from its head); a non-zero result stops the walk. The next node is fetched before
// visit runs, so visit may free the node it is given.
void mapTraverse(mapping *m, int (*visit)(mapping *, mapping_node *, void *), void *data);
