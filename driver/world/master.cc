// Calls into the master object.
#include "world/master.h"

#include "core/main.h"
#include "interpreter/interpret.h"

svalue *apply_master_ob(const char *, int num_arg) {
  // Without a loaded master there is nobody to ask.
  pop_n_elems(num_arg);
  return nullptr;
}
