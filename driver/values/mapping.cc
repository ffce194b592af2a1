// Mappings.
#include "values/mapping.h"

#include <cstring>

#include "core/config.h"
#include "core/malloc.h"
#include "interpreter/errors.h"
#include "values/array.h"
#include "world/object.h"

int num_mappings;
int64_t total_mapping_size;
int total_mapping_nodes;

// ---- Hashing ----

static const uint32_t key_weights[25] = {61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 17, 13, 11,
                                         7,  3,  1,  61, 59, 53, 47, 43, 41, 37, 31, 29};

// Only the first 25 characters count, so strings equal in those collide and sameval tells them
// apart. Characters are sign-extended, so bytes above 127 add large wrapped values. Example: "ab"
// gives (97*61)*5 = 29585, then (29585 + 98*59)*5 = 176835.
static uint32_t string_key_hash(const char *s) {
  uint32_t h = 0;
  for (int i = 0; i < 25 && s[i]; i++) {
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])));
    h = (h + c * key_weights[i]) * 5;
  }
  return h;
}

static uint32_t identity_hash(const void *record) {
  // Records are at least 16-byte aligned: drop the bits that never vary, fold the rest.
  uint64_t p = reinterpret_cast<uintptr_t>(record) >> 4;
  return static_cast<uint32_t>(p ^ (p >> 32));
}

uint32_t mapping_key_hash(const svalue *key) {
  switch (key->type) {
  case T_NUMBER: {
    uint32_t n = static_cast<uint32_t>(key->u.number);
    // Negatives are negated, so -5 and 5 share hash 5 and the same bucket; sameval keeps them
    // apart.
    return key->u.number < 0 ? 0u - n : n;
  }
  case T_STRING:
    return string_key_hash(key->u.string);
  case T_OBJECT:
    // Objects are hashed by their name text, not by their record.
    return string_key_hash(key->u.ob->name);
  case T_ARRAY:
    return identity_hash(key->u.vec);
  case T_MAPPING:
    return identity_hash(key->u.map);
  default:
    // Every other type, floats, functions and buffers among them, hashes to 0 and lands in bucket
    // 0.
    return 0;
  }
}

// ---- The record ----

mapping *allocate_mapping(int n) {
  int limit = max_mapping_size;
  if (n > limit) n = limit;
  // Example: n = 20 doubles 8 to 16 to 32 buckets with fill_limit 25; n = 0 or negative keeps 8
  // buckets and fill_limit 6.
  uint32_t size = 8;
  while (size < static_cast<uint32_t>(n > 0 ? n : 0) && size < MAX_MAPPING_TABLE_SIZE) size <<= 1;

  mapping *m = static_cast<mapping *>(xalloc(sizeof(mapping)));
  m->ref = 1;
  m->table = static_cast<mapping_node **>(xalloc(sizeof(mapping_node *) * size));
  memset(m->table, 0, sizeof(mapping_node *) * size);
  m->table_size = size;
  m->filled = 0;
  m->fill_limit = size * 80 / 100;
  m->count = 0;
  // The owners are fixed now, but nothing is charged until entries arrive, two per entry.
  assign_container_owners(m->stats);
  num_mappings++;
  total_mapping_size += static_cast<int64_t>(sizeof(mapping) + sizeof(mapping_node *) * size);
  return m;
}

void free_mapping(mapping *m) {
  if (--m->ref > 0) return;
  // At count zero the record, wrapped as a mapping svalue, goes to release_container.
  release_container({T_MAPPING, 0, {.map = m}});
}

void free_mapping_record(mapping *m) {
  for (uint32_t i = 0; i < m->table_size; i++) {
    for (mapping_node *n = m->table[i], *next; n; n = next) {
      next = n->next;
      free_svalue(&n->values[0]);
      free_svalue(&n->values[1]);
      xfree(n);
    }
  }
  // The entries are uncharged in one step, two each, matching the two charged by each insertion.
  charge_container_owners(m->stats, -2 * static_cast<int>(m->count));
  num_mappings--;
  total_mapping_nodes -= static_cast<int>(m->count);
  total_mapping_size -= static_cast<int64_t>(sizeof(mapping) + sizeof(mapping_node *) * m->table_size +
                                             sizeof(mapping_node) * m->count);
  xfree(m->table);
  xfree(m);
}

// Doubles the table. Every node of old bucket i belongs either in bucket i or in bucket
// i + old size; the ones that move are pushed at the head of their new chain, so each
// node moves at most once.
static void grow_mapping(mapping *m) {
  uint32_t old = m->table_size;
  // At the largest size the table stays as it is and the chains lengthen.
  if (old * 2 > MAX_MAPPING_TABLE_SIZE) return;
  uint32_t size = old * 2, mask = size - 1;
  m->table = static_cast<mapping_node **>(xrealloc(m->table, sizeof(mapping_node *) * size));
  // xrealloc keeps the old bucket heads; only the new upper half needs clearing.
  memset(m->table + old, 0, sizeof(mapping_node *) * old);
  m->table_size = size;
  m->fill_limit = size * 80 / 100;
  total_mapping_size += static_cast<int64_t>(sizeof(mapping_node *) * old);

  for (uint32_t i = 0; i < old; i++) {
    if (!m->table[i]) continue;
    for (mapping_node **link = &m->table[i]; *link;) {
      mapping_node *n = *link;
      // Example: growing 8 to 16, a node with hashval 29 sits in bucket 29 & 7 = 5; 29 & 15 = 13 =
      // 5 + 8, so it moves to bucket 13, while hashval 21 gives 21 & 15 = 5 and stays.
      if ((n->hashval & mask) == i) {
        link = &n->next;
        continue;
      }
      *link = n->next;
      mapping_node **to = &m->table[i + old];
      // A target bucket that was empty adds one to filled, and a source emptied by the moves loses
      // one below. Moved nodes land only in buckets at or above old, which the loop never visits,
      // so none is examined twice.
      if (!*to) m->filled++;
      n->next = *to;
      *to = n;
    }
    if (!m->table[i]) m->filled--;
  }
}

// ---- Look-up, insertion, deletion ----

static mapping_node *find_node(mapping *m, const svalue *key, uint32_t hash) {
  for (mapping_node *n = m->table[hash & (m->table_size - 1)]; n; n = n->next)
    if (n->hashval == hash && sameval(&n->values[0], key)) return n;
  return nullptr;
}

svalue *find_in_mapping(mapping *m, const svalue *key) {
  mapping_node *n = find_node(m, key, mapping_key_hash(key));
  return n ? &n->values[1] : &const0u;
}

svalue *find_for_insert(mapping *m, const svalue *key, int clear) {
  uint32_t hash = mapping_key_hash(key);
  if (mapping_node *n = find_node(m, key, hash)) {
    if (clear) {
      free_svalue(&n->values[1]);
      n->values[1] = const0n;
    }
    return &n->values[1];
  }
  // The limit applies only to new keys; an existing key was already found and returned above, even
  // when the mapping is full.
  if (m->count >= static_cast<uint32_t>(max_mapping_size)) return nullptr;

  mapping_node *n = static_cast<mapping_node *>(xalloc(sizeof(mapping_node)));
  assign_svalue_no_free(&n->values[0], key);
  n->values[1] = const0n;
  n->hashval = hash;
  mapping_node **bucket = &m->table[hash & (m->table_size - 1)];
  if (!*bucket) m->filled++;
  n->next = *bucket;
  *bucket = n;
  m->count++;
  total_mapping_nodes++;
  total_mapping_size += static_cast<int64_t>(sizeof(mapping_node));
  charge_container_owners(m->stats, 2);
  // The check uses the bucket count after this insertion; the new node is already in place, and
  // grow_mapping moves it with the rest.
  if (m->filled == m->fill_limit) grow_mapping(m);
  return &n->values[1];
}

void mapping_delete(mapping *m, const svalue *key) {
  uint32_t hash = mapping_key_hash(key);
  mapping_node **bucket = &m->table[hash & (m->table_size - 1)];
  for (mapping_node **link = bucket; *link; link = &(*link)->next) {
    mapping_node *n = *link;
    if (n->hashval != hash || !sameval(&n->values[0], key)) continue;
    *link = n->next;
    // filled drops only when the removed node was the bucket's sole entry, leaving its head empty.
    if (!*bucket) m->filled--;
    m->count--;
    total_mapping_nodes--;
    total_mapping_size -= static_cast<int64_t>(sizeof(mapping_node));
    charge_container_owners(m->stats, -2);
    free_svalue(&n->values[0]);
    free_svalue(&n->values[1]);
    xfree(n);
    return;
  }
}

void mapTraverse(mapping *m, int (*visit)(mapping *, mapping_node *, void *), void *data) {
  for (uint32_t i = 0; i < m->table_size; i++) {
    for (mapping_node *n = m->table[i], *next; n; n = next) {
      next = n->next;
      // A non-zero result ends the whole walk, not just the current chain.
      if (visit(m, n, data)) return;
    }
  }
}

void mapping_too_large() {
  error("Mapping exceeded maximum allowed size of %d.\n", max_mapping_size);
}

// ---- Building mappings ----

// Stores value under key in m. The new reference is taken before the old value goes, so
// a value that lives inside what it replaces (or is that very value) survives. False
// when m is full.
static bool store_pair(mapping *m, const svalue *key, const svalue *value) {
  svalue *slot = find_for_insert(m, key, 0);
  if (!slot) return false;
  assign_svalue(slot, value);
  return true;
}

// Copies every pair of `from` into `to` in traversal order; false when `to` filled up.
static bool copy_pairs(mapping *to, mapping *from) {
  for (uint32_t i = 0; i < from->table_size; i++)
    for (mapping_node *n = from->table[i]; n; n = n->next)
      if (!store_pair(to, &n->values[0], &n->values[1])) return false;
  return true;
}

mapping *load_mapping_from_aggregate(svalue *values, int n) {
  mapping *m = allocate_mapping(n / 2);
  for (int i = 0; i + 1 < n; i += 2) {
    // A trailing odd value is skipped because the loop needs a full pair. On overflow the
    // half-built mapping is released first, since mapping_too_large does not return.
    if (!store_pair(m, &values[i], &values[i + 1])) {
      free_mapping(m);
      mapping_too_large();
    }
  }
  return m;
}

mapping *add_mapping(mapping *m1, mapping *m2) {
  // Sized for m1 only; m2's pairs grow the table as needed.
  mapping *m = allocate_mapping(static_cast<int>(m1->count));
  if (!copy_pairs(m, m1) || !copy_pairs(m, m2)) {
    free_mapping(m);
    mapping_too_large();
  }
  return m;
}

void absorb_mapping(mapping *m1, mapping *m2) {
  // Every key is already there with the very value it would get.
  if (m1 == m2) return;
  if (!copy_pairs(m1, m2)) mapping_too_large();
}

mapping *compose_mapping(mapping *m1, mapping *m2) {
  mapping *m = allocate_mapping(static_cast<int>(m1->count));
  for (uint32_t i = 0; i < m1->table_size; i++) {
    for (mapping_node *n = m1->table[i]; n; n = n->next) {
      mapping_node *target = find_node(m2, &n->values[1], mapping_key_hash(&n->values[1]));
      // Values of m1 that are not keys of m2 are left out; a float, function or buffer value never
      // matches.
      if (target && !store_pair(m, &n->values[0], &target->values[1])) {
        free_mapping(m);
        mapping_too_large();
      }
    }
  }
  return m;
}

// The keys (which = 0) or values (which = 1) in traversal order.
static array *mapping_column(mapping *m, int which) {
  // Example: 5000 entries with max_array_size 1000 give 1000 elements, and the k < n guards stop
  // the walk once the array is full. An empty mapping gives the shared empty array.
  uint32_t n = m->count < static_cast<uint32_t>(max_array_size) ? m->count
                                                                 : static_cast<uint32_t>(max_array_size);
  array *v = allocate_array(static_cast<int>(n));
  uint32_t k = 0;
  for (uint32_t i = 0; i < m->table_size && k < n; i++)
    for (mapping_node *node = m->table[i]; node && k < n; node = node->next)
      assign_svalue_no_free(&v->item[k++], &node->values[which]);
  return v;
}

array *mapping_indices(mapping *m) { return mapping_column(m, 0); }
array *mapping_values(mapping *m) { return mapping_column(m, 1); }
