// Mappings.
#include "values/mapping.h"

#include "core/malloc.h"

void mapTraverse(mapping *m, int (*visit)(mapping *, mapping_node *, void *), void *data) {
  for (uint32_t i = 0; i < m->table_size; i++) {
    for (mapping_node *n = m->table[i], *next; n; n = next) {
      next = n->next;
      if (visit(m, n, data)) return;
    }
  }
}

void free_mapping(mapping *m) {
  if (--m->ref > 0) return;
  for (uint32_t i = 0; i < m->table_size; i++) {
    for (mapping_node *n = m->table[i], *next; n; n = next) {
      next = n->next;
      free_svalue(&n->values[0]);
      free_svalue(&n->values[1]);
      xfree(n);
    }
  }
  xfree(m->table);
  xfree(m);
}
