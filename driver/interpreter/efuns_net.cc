// The efuns of the address server. `resolve` answers later, through a callback in the
// asking object, or at once with failure when no request can be made.
#include "interpreter/efuns_net.h"

#include "interpreter/interpret.h"
#include "net/addr_client.h"
#include "values/svalue.h"

// resolve(text, callback): the request key (1..200), or 0 when the callback has already
// been called with the text and 0. The arguments stay on the stack while an immediate
// callback runs, so their strings outlive it.
void f_resolve(int, int) {
  int key = query_addr_number((sp - 1)->u.string, sp->u.string);
  pop_n_elems(2);
  push_number(key);
}
