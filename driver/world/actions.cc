// Environments, inventories, actions and messages.
#include "world/actions.h"

#include "core/malloc.h"
#include "interpreter/interpret.h"
#include "net/comm.h"
#include "values/stralloc.h"

int tot_alloc_sentence;

sentence *alloc_sentence() {
  tot_alloc_sentence++;
  sentence *p = static_cast<sentence *>(xalloc(sizeof(sentence)));
  *p = {};
  return p;
}

void free_sentence(sentence *p) {
  if (p->verb) free_string(p->verb);
  if (p->function) free_string(p->function);
  xfree(p);
  tot_alloc_sentence--;
}

int user_parser(char *) { return 0; }

void tell_object(object *ob, const char *text) {
  object *saved = command_giver;
  command_giver = ob;
  add_message("%s", text);
  command_giver = saved;
}
