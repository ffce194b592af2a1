// Environments, inventories, actions and messages.
#include "world/actions.h"

#include "core/malloc.h"
#include "values/stralloc.h"

sentence *alloc_sentence() {
  sentence *p = static_cast<sentence *>(xalloc(sizeof(sentence)));
  *p = {};
  return p;
}

void free_sentence(sentence *p) {
  if (p->verb) free_string(p->verb);
  if (p->function) free_string(p->function);
  xfree(p);
}

int user_parser(char *) { return 0; }
