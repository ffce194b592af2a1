// The evaluation machine.
#include "interpreter/interpret.h"

#include "interpreter/errors.h"

svalue value_stack_area[EVALUATOR_STACK_SIZE + 1];
svalue *sp = value_stack_area;

object *current_object;
object *command_giver;
object *current_interactive;
object *previous_ob;
program *current_prog;

void check_stack_room(int n) {
  if (end_of_stack() - sp < n) error("stack overflow\n");
}

void reset_machine() { pop_n_elems(static_cast<int>(sp - value_stack_area)); }
