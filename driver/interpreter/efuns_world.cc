// The efuns of save files and call-outs: each works for the current object and leaves
// exactly one result in place of its arguments.
#include "interpreter/efuns_world.h"

#include "interpreter/efuns_main.h"
#include "interpreter/errors.h"
#include "interpreter/interpret.h"
#include "values/array.h"
#include "world/call_out.h"
#include "world/object.h"
#include "world/save_object.h"

void f_save_object(int num_arg, int) {
  const svalue *arg = sp - num_arg + 1;
  int save_zeros = num_arg > 1 ? arg[1].u.number : 0;
  put_number(num_arg, save_object(current_object, arg[0].u.string, save_zeros));
}

void f_restore_object(int num_arg, int) {
  const svalue *arg = sp - num_arg + 1;
  int keep_variables = num_arg > 1 ? arg[1].u.number : 0;
  put_number(num_arg, restore_object(current_object, arg[0].u.string, keep_variables));
}

void f_call_out(int num_arg, int) {
  const svalue *arg = sp - num_arg + 1;
  const char *fun = arg[0].u.string;
  if (fun[0] == ':') error("Illegal function name in call_out: %s\n", fun);
  if (current_object && !(current_object->flags & O_DESTRUCTED))
    new_call_out(current_object, fun, arg[1].u.number, num_arg - 2, arg + 2);
  put_number(num_arg, 0);
}

void f_remove_call_out(int, int) { put_number(1, remove_call_out(current_object, sp->u.string)); }

void f_find_call_out(int, int) { put_number(1, find_call_out(current_object, sp->u.string)); }

void f_call_out_info(int, int) {
  array *v = get_all_call_outs();
  push_vector(v);
  v->ref--; // the stack's reference is the one get_all_call_outs gave
}
